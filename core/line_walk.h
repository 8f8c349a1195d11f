// Line geometry shared by every platform: which pixels a line lights, cut to
// the 640 x 480 screen, as a start pixel and an error walk.
//
// The pixels are those of the incremental rule: start at the upper end point
// (the lower y), step the major axis every pixel, and take a diagonal step
// whenever the error is >= 0. clip_line finds the first and last on-screen
// pixel of the whole, unclipped line arithmetically, with the error term at
// the entry pixel, so a line far off the screen costs no more than one on it.
// Freestanding: only fixed-width integers, no library calls.
#pragma once

#include <stdint.h>

#include "core/screen.h"

// What to draw: `count` pixels starting at (x, y). After each pixel the major
// axis (x when x_major, else y) moves by its unit step (sx for x, +1 for y);
// then if error < 0 it grows by inc_straight, otherwise the minor axis moves
// too and the error grows by inc_diagonal.
struct LineWalk {
    int16_t x;
    int16_t y;
    int16_t count;
    int16_t sx;  // +1 or -1
    int16_t x_major;
    int32_t error;
    int32_t inc_straight;
    int32_t inc_diagonal;
};

// A line as the rule walks it: from its upper end point (x1, y1), the one
// with the lower y (the first one given when both have the same y), to
// (x2, y2), with its axis lengths and the direction x moves.
struct LineFromTop {
    int16_t x1, y1, x2, y2;
    int32_t dx, dy;      // >= 0
    int16_t sx;          // +1 or -1
    bool x_major;        // dx >= dy: x moves every pixel
    int32_t dmaj, dmin;  // the major and minor axis lengths
};

inline LineFromTop line_from_top(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    LineFromTop l;
    const bool swap = y2 < y1;
    l.x1 = swap ? x2 : x1;
    l.y1 = swap ? y2 : y1;
    l.x2 = swap ? x1 : x2;
    l.y2 = swap ? y1 : y2;
    l.dy = int32_t{l.y2} - l.y1;
    l.dx = l.x2 >= l.x1 ? int32_t{l.x2} - l.x1 : int32_t{l.x1} - l.x2;
    l.sx = l.x2 >= l.x1 ? 1 : -1;
    l.x_major = l.dx >= l.dy;
    l.dmaj = l.x_major ? l.dx : l.dy;
    l.dmin = l.x_major ? l.dy : l.dx;
    return l;
}

// Fills *walk with the visible part of the line and returns true, or returns
// false when no pixel of it lies on the screen. Any int16 end points are
// accepted; the arithmetic is wide enough that nothing overflows.
bool clip_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, LineWalk* walk);

// Visits every pixel of a walk in order, calling plot(x, y) for each.
template <typename Plot>
inline void walk_pixels(const LineWalk& w, Plot plot) {
    int16_t x = w.x;
    int16_t y = w.y;
    int32_t e = w.error;
    for (int16_t n = w.count; n > 0; --n) {
        plot(x, y);
        if (w.x_major) {
            x = static_cast<int16_t>(x + w.sx);
            if (e < 0) {
                e += w.inc_straight;
            } else {
                ++y;
                e += w.inc_diagonal;
            }
        } else {
            ++y;
            if (e < 0) {
                e += w.inc_straight;
            } else {
                x = static_cast<int16_t>(x + w.sx);
                e += w.inc_diagonal;
            }
        }
    }
}
