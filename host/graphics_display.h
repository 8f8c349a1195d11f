// The display that graphics mode has open on Linux, for the run control.
#pragma once

#include "host/display/display.h"

// The open display, or nullptr outside graphics mode.
Display* graphics_display();

// Why the last graphics_open could not open a display ("" when it could).
const char* graphics_display_error();

// Whether a display was left behind, its server no longer answering: the
// process must then end with _exit (see sdl_display_abandoned).
bool graphics_display_abandoned();
