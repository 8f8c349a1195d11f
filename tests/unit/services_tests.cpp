// The Linux services as the animation sees them: the generator, colours,
// graphics mode, the keyboard buffer and the run's stops.
#include <gtest/gtest.h>

#include <vector>

#include "core/key_buffer.h"
#include "core/services.h"
#include "host/run_control.h"
#include "raster/framebuffer.h"
#include "tests/unit/emulator.h"
#include "tests/unit/framebuffer_rows.h"

namespace {

// Draws from the one generator that random_seed sets, so each call goes on where the last draw
// stopped; a test that needs a known start has to seed first.
std::vector<int> next_values(int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(random_next());
    return out;
}

TEST(Random, SeedOneGivesTheKnownSequence) {
    random_seed(1);
    EXPECT_EQ(next_values(5), (std::vector<int>{346, 130, 10982, 1090, 11656}));
}

TEST(Random, SeedZeroIsSeedOneAfterOneZero) {
    // The values for seed 1 are taken before reseeding, since both sequences come from the same
    // generator state. Seed 0 then has to give a single 0 followed by those same 1000 values.
    random_seed(1);
    const auto after_one = next_values(1000);
    random_seed(0);
    EXPECT_EQ(random_next(), 0);
    EXPECT_EQ(next_values(1000), after_one);
}

TEST(Random, ResultsStayIn15Bits) {
    random_seed(0xFFFF);
    for (int v : next_values(100000)) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

// Graphics mode in memory, as --headless runs it.
class HeadlessGraphics : public testing::Test {
protected:
    // The settings are in place before graphics_open, and the key buffer is emptied because it
    // outlives a test: a key left behind would show up in the next one's key_waiting.
    void SetUp() override {
        RunSettings s;
        s.display = DisplayKind::headless;
        run_configure(s);
        key_buffer_clear();
        graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
        ASSERT_EQ(graphics_result(), GRAPHICS_OK);
    }
    void TearDown() override { graphics_close(); }
};

TEST_F(HeadlessGraphics, OpensClearedAndDrawsInWhite) {
    const std::vector<uint8_t> opened = framebuffer_rows();
    // A stride of 997 is not a multiple of the 640-pixel row, so the samples move across the
    // columns: index 997 is x 357 on row 1.
    for (int i = 0; i < FRAMEBUFFER_SIZE; i += 997) ASSERT_EQ(opened[i], 0);
    // No set_color comes first, so this draws in the colour that opening graphics mode leaves.
    // Equal end points light a single pixel.
    draw_line(10, 10, 10, 10);
    EXPECT_EQ(framebuffer_pixel(10, 10), 15);
}

TEST_F(HeadlessGraphics, ColourIsTakenModulo16) {
    const struct {
        int16_t given;
        uint8_t drawn;
    } cases[] = {{20, 4}, {4, 4}, {16, 0}, {15, 15}, {-1, 15}, {-16, 0}, {32767, 15}};
    // Negative colours count by their low four bits: -1 gives 15 and -16 gives 0, whereas the C++
    // remainder of -1 by 16 would be -1.
    for (const auto& c : cases) {
        set_color(c.given);
        draw_line(0, 0, 0, 0);
        EXPECT_EQ(framebuffer_pixel(0, 0), c.drawn) << "set_color(" << c.given << ")";
    }
}

TEST_F(HeadlessGraphics, ReopeningClearsThePicture) {
    // Puts a non-zero colour under pixel (100, 5), so that the 0 read after reopening can only
    // come from a clear.
    set_color(4);
    draw_line(0, 5, 639, 5);
    graphics_close();
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    EXPECT_EQ(framebuffer_pixel(100, 5), 0);
}

TEST_F(HeadlessGraphics, KeyWaitingPeeksAndReadKeyConsumes) {
    EXPECT_EQ(key_waiting(), 0);
    key_buffer_push(0x1C0D);
    key_buffer_push(0x3920);
    EXPECT_EQ(key_waiting(), 0x1C0D);
    EXPECT_EQ(key_waiting(), 0x1C0D);
    EXPECT_EQ(read_key(), 0x1C0D);
    EXPECT_EQ(key_waiting(), 0x3920);
    EXPECT_EQ(read_key(), 0x3920);
    EXPECT_EQ(key_waiting(), 0);
}

TEST_F(HeadlessGraphics, CodeZeroIsNeverQueuedAndAFullBufferDropsKeys) {
    // key_waiting returns 0 for "no key", so a queued 0 could not be told from an empty buffer.
    key_buffer_push(0);
    EXPECT_EQ(key_waiting(), 0);
    // Twenty keys go in and the first 15 come out in order: a full buffer keeps the oldest and
    // drops 16 to 20.
    for (uint16_t k = 1; k <= 20; ++k) key_buffer_push(k);
    for (uint16_t k = 1; k <= 15; ++k) ASSERT_EQ(read_key(), k);
    EXPECT_EQ(key_waiting(), 0);
}

TEST(RunStops, FrameLimitReadsAsAKeystrokeAfterThatManyKeyTests) {
    for (int64_t limit : {0, 1, 5}) {
        RunSettings s;
        s.display = DisplayKind::headless;
        s.frame_limit = limit;
        run_configure(s);
        graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
        // The first key test comes before any frame, so with a limit of 5 the tests numbered 1 to
        // 5 find nothing and the sixth reports the stop. With a limit of 0 this loop is empty and
        // the very first test stops the run.
        for (int64_t frame = 0; frame < limit; ++frame) ASSERT_EQ(key_waiting(), 0);
        EXPECT_NE(key_waiting(), 0);
        EXPECT_NE(read_key(), 0);
        EXPECT_EQ(run_end(), RunEnd::frame_limit);
        EXPECT_EQ(run_frames_drawn(), uint64_t(limit));
        graphics_close();
    }
}

TEST(RunStops, AQueuedKeyEndsTheRunAsAKey) {
    RunSettings s;
    s.display = DisplayKind::headless;
    // Far beyond the single key test made here, so the queued key is what ends the run.
    s.frame_limit = 100;
    run_configure(s);
    key_buffer_clear();
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    key_buffer_push(0x011B);
    EXPECT_EQ(key_waiting(), 0x011B);
    EXPECT_EQ(read_key(), 0x011B);
    EXPECT_EQ(run_end(), RunEnd::key);
    graphics_close();
}

TEST(GraphicsMode, CloseWithoutOpenSetsResultMinusOne) {
    // Relies on graphics mode being closed at this point, which is why the tests above close what
    // they open.
    graphics_close();
    EXPECT_EQ(graphics_result(), GRAPHICS_NOT_INITIALIZED);
    EXPECT_EQ(graphics_result(), GRAPHICS_OK);  // reading resets it
}

TEST(GraphicsMode, OnlyVga640x480IsOffered) {
    graphics_open(GRAPHICS_DRIVER_VGA, 1, "");
    EXPECT_NE(graphics_result(), GRAPHICS_OK);
}

using GraphicsModeDeathTest = testing::Test;

// GoogleTest runs suites whose names end in DeathTest ahead of the others. Each EXPECT_EXIT runs
// its statement in a child process, so exit code 255 ends the child and the second check still
// takes place.
TEST_F(GraphicsModeDeathTest, DrawingWithoutGraphicsEndsWithTheMessageAnd255) {
    use_death_tests_for_threads();
    // A regular expression matched against the child's stderr, hence the escaped parentheses.
    const char* expected =
        "^\nGraphics error: graphics not initialized \\(use 'graphics_open'\\)\n\n$";
    EXPECT_EXIT(draw_line(0, 0, 1, 1), testing::ExitedWithCode(255), expected);
    EXPECT_EXIT(set_color(4), testing::ExitedWithCode(255), expected);
}

TEST(Clock, TicksStartNearZeroAndNeverRunBackwards) {
    int32_t last = clock_ticks();
    EXPECT_GE(last, 0);
    EXPECT_LT(last, TICKS_PER_DAY);
    for (int i = 0; i < 10000; ++i) {
        const int32_t now = clock_ticks();
        // Equal readings pass, since many turns of this loop can fall within one tick.
        ASSERT_GE(now, last);
        last = now;
    }
}

}  // namespace
