// Which of SDL's video drivers shows the picture.
//
// SDL falls back to drivers that show nothing (offscreen, dummy) when no
// real display answers; those must not count as a display, and one the user
// names in SDL_VIDEODRIVER is refused (the run would wait for a key that
// cannot come): --headless is the way to draw without a display. Unless the user
// names a driver in SDL_VIDEODRIVER, only drivers that can show a window are
// tried, and X11 and Wayland only where their variables say a server is
// there. KMS/DRM takes the machine's own screen, so it is tried only from a
// Linux virtual console, never over a remote login (where the user's own
// terminal is the display to use).
//
// On a desktop that offers both, Wayland comes before X11 (XWayland): the
// window is then the compositor's own, at the output's own scale rather than
// an X window scaled up after it was drawn, and needs no X server started on
// demand. (SDL 2.26 itself tries X11 first.) Where SDL's Wayland driver
// cannot run (no seat), X11 is tried instead.
#pragma once

#include <string>

// Whether SDL will try its x11 driver.
bool video_driver_x11_wanted();
// Whether SDL will try its wayland driver.
bool video_driver_wayland_wanted();

// Starts SDL's video on the first driver that opens, in the order above.
// wayland_problem says why SDL's Wayland driver cannot run here (empty: it
// can). False, with every driver's reason, when none opens.
bool video_driver_start(const std::string& wayland_problem, std::string* why);
