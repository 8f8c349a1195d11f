// An X11 window that another program owns, such as the window a screensaver
// daemon makes for its hack, as the SDL display draws into it. Everything
// here that needs Xlib lives behind these functions, so that the SDL display
// never sees Xlib's own `Display`.
#pragma once

#include <SDL.h>
#include <stdint.h>

#include <string>

// The window to draw into: `window`, or the root window of the default
// screen when it is 0; *is_root says whether it is a root window. False, with
// the reason, when there is no X display or no window that can be drawn in by
// that id (*missing: the server has no window by that id, or no longer).
bool foreign_window_find(uint32_t window, uint32_t* found, bool* is_root, std::string* why,
                         bool* missing);

// Whether `window` is the one XSCREENSAVER_WINDOW names: a daemon made it
// for this program, and may take it away again before the program looked.
bool foreign_window_named_by_daemon(uint32_t window);

// From now on an X error about `window` (the window is destroyed while
// requests about it are on their way) marks it gone instead of ending the
// process; other errors go where they went before. Call once SDL's video is
// up, so that SDL's own handler stays behind this one. A root window is never
// destroyed: pass 0 for it, and errors keep going where they went.
void foreign_window_watch(uint32_t window);

// Selects on SDL's connection the window's structure and exposure events
// (resizes, destruction, damage), keeping what is selected already and never
// key or button presses, which belong to the window's owner. False, with the
// reason, when SDL has no X11 connection to the window.
bool foreign_window_select_events(SDL_Window* window, std::string* why);

// Waits until the X server has answered every request sent so far; returns
// the number of errors about the window that arrived since the last call.
int foreign_window_sync();

// Whether the event says the window was destroyed (an SDL_SYSWMEVENT with
// its DestroyNotify); it is then marked gone.
bool foreign_window_destroyed_by(const SDL_Event& event);

// Whether the window is gone: destroyed, or X said it no longer exists.
bool foreign_window_gone();
