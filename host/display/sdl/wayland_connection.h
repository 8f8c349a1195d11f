// The Wayland compositor behind the SDL display, as far as SDL does not look
// after it: whether SDL's Wayland driver can run on it at all, and whether it
// is still there.
#pragma once

#include <stdint.h>

#include <string>

struct SDL_Window;

// Connects to the compositor that WAYLAND_DISPLAY names and waits for its
// answer, then keeps the connection as a watch on the compositor until
// wayland_unwatch_compositor. A compositor that takes the connection but
// does not answer within wait_ns (or before cancel_fd is readable) is not
// waited for further. *problem is left empty where SDL's Wayland driver can
// run there; else it says why not: XDG_RUNTIME_DIR, where the compositor's
// socket is, is not set; no compositor could be reached, or it did not
// answer; or it has no seat (SDL's driver cannot start without one: the
// headless compositors of test rigs and kiosks have none). libwayland says
// nothing on stderr from here on.
void wayland_watch_compositor(int64_t wait_ns, int cancel_fd, std::string* problem);
// Whether the watched compositor's end of the connection has closed, waiting
// up to wait_ms for it to close. Safe in a signal handler; false while
// nothing is watched.
bool wayland_compositor_gone(int wait_ms = 0);
// Closes the watch.
void wayland_unwatch_compositor();

// Whether SDL's own connection behind `window` (an SDL window on the wayland
// video driver) has failed: the compositor went away, or ended the
// connection for an error. False on another driver.
bool wayland_connection_failed(SDL_Window* window);
