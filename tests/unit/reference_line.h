// The on-screen pixels of a line by the literal rule (tests/line_rule.h), in
// drawing order, as a list that tests can compare and print.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/unit/line_rule.h"

using Pixel = std::pair<int, int>;  // (x, y)

inline std::vector<Pixel> reference_line(int x1, int y1, int x2, int y2) {
    std::vector<Pixel> out;
    line_rule::each_pixel(
        int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), [&](int32_t x, int32_t y) {
            if (x >= 0 && x < line_rule::WIDTH && y >= 0 && y < line_rule::HEIGHT) {
                out.emplace_back(int(x), int(y));
            }
        });
    return out;
}
