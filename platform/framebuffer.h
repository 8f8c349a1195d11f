// The 640 x 480 picture in memory, one byte (a colour index 0..15) a pixel,
// row after row, and the line drawing that stores into it.
#pragma once

#include <stdint.h>

#include "platform/line_walk.h"

constexpr int32_t FRAMEBUFFER_SIZE = int32_t{SCREEN_WIDTH} * SCREEN_HEIGHT;

extern uint8_t framebuffer[FRAMEBUFFER_SIZE];

// Fills the whole picture with one colour.
void framebuffer_clear(uint8_t color);

// Lights the pixels of the line from (x1, y1) to (x2, y2) that lie on the
// screen, in colour `color`. Any int16 end points are accepted.
void framebuffer_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color);

// Draws a walk that clip_line produced: the same pixels walk_pixels visits,
// stored without any per-pixel decision.
void framebuffer_walk(const LineWalk& walk, uint8_t color);

// What framebuffer_line has drawn since the program started: lines asked
// for, and pixels stored (a pixel lit twice counts twice). One addition per
// line keeps them, nothing per pixel.
struct LineCounters {
    uint64_t lines;
    uint64_t pixels;
};
extern LineCounters framebuffer_counters;
