// Which pixels a line lights: the rule's own examples, hard cases, and the
// exact clipping and the framebuffer's store loop against the literal rule on
// many random lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "core/line_walk.h"
#include "raster/framebuffer.h"
#include "tests/unit/framebuffer_rows.h"
#include "tests/unit/reference_line.h"

namespace {

std::vector<Pixel> walked(int x1, int y1, int x2, int y2) {
    std::vector<Pixel> out;
    LineWalk w;
    if (clip_line(int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), &w)) {
        walk_pixels(w, [&](int16_t x, int16_t y) { out.emplace_back(x, y); });
    }
    return out;
}

struct Example {
    const char* name;
    int x1, y1, x2, y2;
    std::vector<Pixel> pixels;  // in drawing order, from the upper end point
};

class LineExamples : public testing::TestWithParam<Example> {};

TEST_P(LineExamples, LightExactlyTheseOnScreenPixels) {
    const Example& c = GetParam();
    EXPECT_EQ(walked(c.x1, c.y1, c.x2, c.y2), c.pixels);
    EXPECT_EQ(reference_line(c.x1, c.y1, c.x2, c.y2), c.pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LineExamples,
    testing::Values(Example{"single_pixel", 5, 7, 5, 7, {{5, 7}}},
                    Example{"shallow", 0, 0, 4, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
                    Example{"zero_error_goes_diagonal", 0, 0, 2, 1, {{0, 0}, {1, 1}, {2, 1}}},
                    Example{"upper_end_first", 0, 1, 2, 0, {{2, 0}, {1, 1}, {0, 1}}},
                    Example{"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
                    Example{"steep_leftward", 3, 0, 2, 3, {{3, 0}, {3, 1}, {2, 2}, {2, 3}}},
                    Example{"diagonal", 3, 3, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
                    Example{"horizontal_reversed", 3, 2, 0, 2, {{3, 2}, {2, 2}, {1, 2}, {0, 2}}},
                    Example{"vertical", 639, 477, 639, 479, {{639, 477}, {639, 478}, {639, 479}}},
                    Example{"off_left_edge", -2, 0, 2, 0, {{0, 0}, {1, 0}, {2, 0}}},
                    Example{"off_top_edge", 1, -3, 1, 1, {{1, 0}, {1, 1}}},
                    Example{"off_right_edge", 637, 10, 642, 10, {{637, 10}, {638, 10}, {639, 10}}},
                    Example{"off_bottom_edge", 20, 478, 20, 490, {{20, 478}, {20, 479}}},
                    Example{"corner_grazed", -1, 1, 1, -1, {{0, 0}}},
                    Example{"beside_the_screen", -5, 0, -1, 400, {}},
                    Example{"below_the_screen", 0, 480, 639, 32767, {}},
                    Example{"corner_missed", -1, 0, 0, -1, {}},
                    Example{"far_off", -32768, -32768, -30000, 32767, {}}),
    [](const testing::TestParamInfo<Example>& info) { return info.param.name; });

// Lines whose clipping is easy to get wrong: entering at a tie of the error,
// long lines with tiny slopes crossing the screen, extreme int16 ends.
TEST(LineClipping, HardCasesMatchTheLiteralRule) {
    const int cases[][4] = {
        {-32768, -32768, 32767, 32767},  // the longest diagonal
        {32767, -32768, -32768, 32767},  // and the other one
        {-32768, 0, 32767, 1},           // nearly flat, across everything
        {-32768, 479, 32767, 480},       // touches only the last row
        {0, -32768, 1, 32767},           // nearly vertical
        {639, -32768, 640, 32767},       // touches only the last column
        {-32768, 240, 32767, 240},       // horizontal through the middle
        {320, -32768, 320, 32767},       // vertical through the middle
        {-100, -50, 740, 530},           // enters and leaves through corners
        {-1, -1, 640, 480},              // corner to corner, just outside
        {-3, 1, 5, -1},                  // enters on a tie of the error
        {-7, 0, 9, 8},                   // ties at the left edge
        {700, -20, -60, 500},            // leftward, clipped on all sides
        {-32768, 32767, 32767, -32768},  // both ends far outside, crosses
        {-32768, -32768, -32768, -32768},
        {32767, 32767, 32767, 32767},
        {-1000, 10, 1000, 11},
        {10, -1000, 11, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " - " << c[2] << "," << c[3]);
        EXPECT_EQ(walked(c[0], c[1], c[2], c[3]), reference_line(c[0], c[1], c[2], c[3]));
        // The same pixels whichever end point comes first (a horizontal line
        // is walked from its first end point, so compare them as sets).
        auto forward = reference_line(c[0], c[1], c[2], c[3]);
        auto backward = walked(c[2], c[3], c[0], c[1]);
        std::sort(forward.begin(), forward.end());
        std::sort(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward);
    }
}

// Random end points from several ranges: on screen, just around it, and
// anywhere in int16.
TEST(LineClipping, RandomLinesMatchTheLiteralRule) {
    std::mt19937 rng(20261222);
    struct Range {
        int lo_x, hi_x, lo_y, hi_y;
        int count;
    };
    const Range ranges[] = {
        {0, 639, 0, 479, 20000},
        {-200, 840, -200, 680, 20000},
        {-2000, 2640, -2000, 2480, 5000},
        {-32768, 32767, -32768, 32767, 300},
    };
    for (const Range& r : ranges) {
        std::uniform_int_distribution<int> xs(r.lo_x, r.hi_x);
        std::uniform_int_distribution<int> ys(r.lo_y, r.hi_y);
        for (int i = 0; i < r.count; ++i) {
            const int x1 = xs(rng), y1 = ys(rng), x2 = xs(rng), y2 = ys(rng);
            const auto expected = reference_line(x1, y1, x2, y2);
            const auto got = walked(x1, y1, x2, y2);
            ASSERT_EQ(got, expected) << x1 << "," << y1 << " - " << x2 << "," << y2;
        }
    }
}

// The framebuffer's store loop puts the walk's pixels in the right places, in
// the given colour, and touches nothing else.
TEST(FramebufferLine, StoresExactlyTheRulePixels) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> xs(-300, 940);
    std::uniform_int_distribution<int> ys(-300, 780);
    std::vector<uint8_t> expected(FRAMEBUFFER_SIZE, 0);
    framebuffer_clear(0);
    for (int i = 0; i < 3000; ++i) {
        const int x1 = xs(rng), y1 = ys(rng), x2 = xs(rng), y2 = ys(rng);
        const uint8_t color = uint8_t(1 + i % 15);
        framebuffer_line(int16_t(x1), int16_t(y1), int16_t(x2), int16_t(y2), color);
        for (const Pixel& p : reference_line(x1, y1, x2, y2)) {
            expected[size_t(p.second) * 640 + size_t(p.first)] = color;
        }
        if (i % 100 == 99) {
            ASSERT_EQ(0, std::memcmp(framebuffer_rows().data(), expected.data(), expected.size()))
                << "after line " << i;
        }
    }
}

}  // namespace
