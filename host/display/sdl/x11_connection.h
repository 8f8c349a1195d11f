// What happens when the connection to the X server breaks.
#pragma once

// From now on, a broken X connection calls on_lost on the thread that found
// out, instead of Xlib ending the whole process there and then. on_lost must
// not return (Xlib would end the process after it).
void on_x11_connection_lost(void (*on_lost)());

struct SDL_Window;

// Whether the X server that shows `window` (an SDL window on the x11 video
// driver) lets a client's OpenGL drive a GPU directly: DRI3, DRI2, or
// NVIDIA's own GLX. Without any of them a client's OpenGL can only rasterize
// on the CPU. A round trip or three; false when it cannot be told.
bool x11_has_direct_rendering(SDL_Window* window);
