// The line rule read literally, one pixel at a time: start at the upper end
// point, step the major axis every pixel, take the diagonal step when the
// error is >= 0, and keep only the pixels that land on the screen. Slow and
// obviously right; the fast code is checked against it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

using Pixel = std::pair<int, int>;  // (x, y)

inline std::vector<Pixel> reference_line(int x1, int y1, int x2, int y2) {
    if (y2 < y1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const int64_t dy = int64_t{y2} - y1;
    const int64_t dx = x2 >= x1 ? int64_t{x2} - x1 : int64_t{x1} - x2;
    const int sx = x2 >= x1 ? 1 : -1;
    std::vector<Pixel> out;
    int64_t x = x1;
    int64_t y = y1;
    auto keep = [&] {
        if (x >= 0 && x <= 639 && y >= 0 && y <= 479) out.emplace_back(int(x), int(y));
    };
    if (dx >= dy) {
        int64_t e = 2 * dy - dx;
        for (int64_t i = 0; i <= dx; ++i) {
            keep();
            x += sx;
            if (e < 0) {
                e += 2 * dy;
            } else {
                y += 1;
                e += 2 * (dy - dx);
            }
        }
    } else {
        int64_t e = 2 * dx - dy;
        for (int64_t i = 0; i <= dy; ++i) {
            keep();
            y += 1;
            if (e < 0) {
                e += 2 * dx;
            } else {
                x += sx;
                e += 2 * (dx - dy);
            }
        }
    }
    return out;
}
