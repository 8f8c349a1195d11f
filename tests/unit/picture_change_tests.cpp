// The steps of a GIF image: the box around what changed, a free colour for
// the unchanged pixels inside it, and the image taken from it.
#include <gtest/gtest.h>

#include <vector>

#include "core/screen.h"
#include "program/picture_change.h"

namespace {

struct Pixel {
    int x;
    int y;
    uint8_t color;
};

// Two pictures: `was` all colour 0, `now` the same with some pixels set.
struct Pictures {
    std::vector<uint8_t> was = std::vector<uint8_t>(SCREEN_PIXELS, 0);
    std::vector<uint8_t> now = std::vector<uint8_t>(SCREEN_PIXELS, 0);
    explicit Pictures(const std::vector<Pixel>& changes) {
        for (const Pixel& p : changes) now[p.y * SCREEN_WIDTH + p.x] = p.color;
    }
};

struct BoxCase {
    std::vector<Pixel> changes;
    PictureRect want;
};

class ChangedRect : public testing::TestWithParam<BoxCase> {};

TEST_P(ChangedRect, IsTheSmallestBoxAroundEveryChangedPixel) {
    Pictures p(GetParam().changes);
    const PictureRect r = changed_rect(p.now.data(), p.was.data());
    const PictureRect& want = GetParam().want;
    EXPECT_EQ(r.width, want.width);
    EXPECT_EQ(r.height, want.height);
    if (want.width != 0) {
        EXPECT_EQ(r.left, want.left);
        EXPECT_EQ(r.top, want.top);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedRect,
    testing::Values(BoxCase{{}, {0, 0, 0, 0}}, BoxCase{{{0, 0, 4}}, {0, 0, 1, 1}},
                    BoxCase{{{639, 479, 14}}, {639, 479, 1, 1}},
                    // The left edge comes from a later row than the top.
                    BoxCase{{{300, 10, 1}, {20, 200, 2}, {310, 100, 2}}, {20, 10, 291, 191}},
                    BoxCase{{{0, 240, 1}, {639, 240, 1}}, {0, 240, 640, 1}}));

TEST(UnusedColor, IsTheHighestColourNoChangedPixelTakes) {
    Pictures p({{1, 1, 15}, {2, 1, 14}, {3, 1, 0}});
    p.was[3 + SCREEN_WIDTH] = 5;  // changed to colour 0
    const PictureRect r = changed_rect(p.now.data(), p.was.data());
    EXPECT_EQ(unused_color(p.now.data(), p.was.data(), r), 13);
}

TEST(UnusedColor, IsNoneWhenEveryColourChanges) {
    std::vector<Pixel> all;
    for (int c = 0; c < 16; ++c) all.push_back({c, 0, static_cast<uint8_t>(c)});
    Pictures p(all);
    p.was[0] = 9;  // so that colour 0 counts as a change too
    const PictureRect r = changed_rect(p.now.data(), p.was.data());
    EXPECT_EQ(unused_color(p.now.data(), p.was.data(), r), -1);
}

TEST(TakeChange, MarksUnchangedPixelsAndBringsThePreviousPictureUpToDate) {
    Pictures p({{10, 5, 4}, {12, 6, 2}});
    const PictureRect r = changed_rect(p.now.data(), p.was.data());
    ASSERT_EQ(r.width, 3);
    ASSERT_EQ(r.height, 2);
    std::vector<uint8_t> out(6, 0xAA);
    take_change(p.now.data(), p.was.data(), r, 15, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{4, 15, 15, 15, 15, 2}));
    EXPECT_EQ(p.was, p.now);

    // Without a free colour every pixel is written as it is.
    Pictures q({{10, 5, 4}, {12, 6, 2}});
    take_change(q.now.data(), q.was.data(), r, -1, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{4, 0, 0, 0, 0, 2}));
}

}  // namespace
