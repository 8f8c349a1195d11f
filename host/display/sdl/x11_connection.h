// The X server behind the SDL display, as far as SDL does not look after it:
// what happens when the connection breaks or a request fails, whether the
// server answers at all and is still there, and the window's destruction by
// another client.
#pragma once

#include <stdint.h>

#include <string>

union SDL_Event;
struct SDL_Window;

// Sets Xlib's handlers for the whole process; call it before any X
// connection is made, so that SDL's own error handler, set when its video
// starts, passes errors on to this one and puts it back when it stops.
// A broken connection then calls on_lost on the thread that found out,
// instead of Xlib ending the whole process there and then; on_lost must not
// return (Xlib would end the process after it). An X protocol error (a
// request about a window that another client destroyed, say) is dropped:
// Xlib's own handler would print it and end the process from whatever
// thread made the request.
void x11_install_handlers(void (*on_lost)());

// Connects to the X server that DISPLAY names and waits for its answer. That
// may never come (a server that accepts and never answers): the caller bounds
// the wait from another thread. True when it answered; the connection is then
// kept as a watch on the server until x11_unwatch_server. False when no
// server could be reached (the caller then learns why from SDL).
bool x11_watch_server();
// Whether the watched server's end of the connection has closed (it ended or
// the network went), waiting up to wait_ms for it to close. Safe in a signal
// handler; false while nothing is watched.
bool x11_server_gone(int wait_ms = 0);
// Closes the watch, without a word to the server (which may be gone).
void x11_unwatch_server();

// Whether `event` (an SDL_SYSWMEVENT, which SDL sends for every X event once
// SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE)) says that `window`, an SDL
// window on the x11 driver, was destroyed.
bool x11_window_destroyed(const SDL_Event& event, SDL_Window* window);

// Whether the X server that shows `window` (an SDL window on the x11 video
// driver) lets a client's OpenGL drive a GPU directly: DRI3, DRI2, or
// NVIDIA's own GLX. Without any of them a client's OpenGL can only rasterize
// on the CPU. A round trip or three; false when it cannot be told.
bool x11_has_direct_rendering(SDL_Window* window);

// The descriptor of the X connection behind `window` (an SDL window on the
// x11 video driver), readable when the server has sent something; -1 on
// another driver.
int x11_connection_fd(SDL_Window* window);

// The name of an X visual class (PseudoColor, TrueColor ...).
const char* x11_visual_class_name(int visual_class);

// The default screen's visual on the X server that DISPLAY names, as
// "8-bit PseudoColor"; empty when it cannot be told.
std::string x11_screen_visual();
