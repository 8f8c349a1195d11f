// The line rule read literally, pixel by pixel, for checking the fast
// rasterizer and for timing against it: the whole, unclipped line is walked
// with the error term, and only the pixels that fall on the 640 x 480 screen
// are kept. Nothing here is shared with the code it checks.
#pragma once

#include <stdint.h>

namespace line_rule {

constexpr int32_t WIDTH = 640;
constexpr int32_t HEIGHT = 480;

// Calls plot(x, y) for every pixel of the line from (x1, y1) to (x2, y2),
// on the screen or not, in drawing order.
template <typename Plot>
void each_pixel(int16_t x1, int16_t y1, int16_t x2, int16_t y2, Plot plot) {
    int32_t ax = x1, ay = y1, bx = x2, by = y2;
    if (by < ay) {  // start at the upper end point
        int32_t t = ax;
        ax = bx;
        bx = t;
        t = ay;
        ay = by;
        by = t;
    }
    const int32_t dy = by - ay;
    const int32_t dx = bx >= ax ? bx - ax : ax - bx;
    const int32_t sx = bx >= ax ? 1 : -1;
    int32_t x = ax;
    int32_t y = ay;
    if (dx >= dy) {
        int32_t e = 2 * dy - dx;
        for (int32_t n = dx + 1; n > 0; --n) {
            plot(x, y);
            x += sx;
            if (e < 0) {
                e += 2 * dy;
            } else {
                y += 1;
                e += 2 * (dy - dx);
            }
        }
    } else {
        int32_t e = 2 * dx - dy;
        for (int32_t n = dy + 1; n > 0; --n) {
            plot(x, y);
            y += 1;
            if (e < 0) {
                e += 2 * dx;
            } else {
                x += sx;
                e += 2 * (dx - dy);
            }
        }
    }
}

// One bounds-checked store a pixel into a 640 x 480 picture of bytes.
inline void store_line(uint8_t* picture, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                       uint8_t color) {
    each_pixel(x1, y1, x2, y2, [picture, color](int32_t x, int32_t y) {
        if (x >= 0 && x < WIDTH && y >= 0 && y < HEIGHT) picture[y * WIDTH + x] = color;
    });
}

}  // namespace line_rule
