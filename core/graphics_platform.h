// What a platform supplies to the graphics mode of core/graphics_mode.cpp,
// which keeps the mode's state (active or not, the result code, the drawing
// colour) the same way on every platform and calls these to do the work.
#pragma once

#include <stdint.h>

// Enters 640 x 480 in 16 colours: the screen cleared to colour 0, the default
// palette. Returns GRAPHICS_OK, or a failure code when the mode could not be
// entered (nothing has changed then).
int16_t platform_graphics_enter();

// Leaves graphics mode: the display as it was before it was entered.
void platform_graphics_leave();

// Lights the on-screen pixels of the line from (x1, y1) to (x2, y2) in
// colour `color` (0..15). Any int16 end points.
void platform_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color);

// Writes `message` where the user reads text, with one line break before it
// and two after, and ends the process with `status`.
[[noreturn]] void platform_fail(const char* message, int status);

// Whether graphics mode is active now (for a platform's own extras, such as
// reading the picture back).
bool graphics_mode_active();
