// The four figures: their vertex table, their step tables and the start state.
//
// Everything here is plain fixed-size tables of signed 16-bit integers. The
// file uses nothing of the standard library beyond the fixed-width integer
// types and allocates nothing, so the same source builds for the DOS target.
#pragma once

#include <stdint.h>

#include "core/screen.h"

constexpr int16_t FIGURE_COUNT = 4;           // figures on the screen
constexpr int16_t VERTEX_COUNT = 4;           // vertices per figure: outline 0-1-2-3-0
constexpr int16_t MAX_X = SCREEN_WIDTH - 1;   // largest x coordinate
constexpr int16_t MAX_Y = SCREEN_HEIGHT - 1;  // largest y coordinate
constexpr int16_t MAX_STEP = 10;              // largest step along one axis, pixels a frame

// One vertex: its position and the colour it was last stamped with (0 until
// the first frame).
struct Point {
    int16_t x;
    int16_t y;
    int16_t color;
};

// Colour number of each figure: red, green, blue, yellow.
extern const int16_t figure_colors[FIGURE_COUNT];

using PointTable = Point[FIGURE_COUNT][VERTEX_COUNT];
using StepTable = int16_t[FIGURE_COUNT][VERTEX_COUNT];

// Puts every figure at its own corner with colour 0 and gives every vertex a
// fresh random step of 1..MAX_STEP in both axes (32 random numbers, x before y,
// figure-major).
void setup_figures(PointTable points, StepTable step_x, StepTable step_y);
