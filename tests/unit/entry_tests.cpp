// The entry run in-process, where a keystroke can be typed ahead of the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/key_buffer.h"
#include "core/services.h"
#include "host/run_control.h"
#include "raster/framebuffer.h"
#include "tests/unit/argv.h"
#include "tests/unit/framebuffer_rows.h"

// Runs the whole program inside the test process and then checks what it left in shared state: the
// framebuffer, how the run ended and how many frames it drew. The key buffer is shared too, so
// each test clears it before starting a run.
int quadweb_entry(int argc, char** argv);

namespace {

int run_entry(std::vector<std::string> args) {
    // The local must outlive the call, since argv points into its strings.
    Argv a("quadweb", std::move(args));
    return quadweb_entry(a.argc(), a.argv());
}

bool picture_is_blank() {
    const std::vector<uint8_t> rows = framebuffer_rows();
    return std::all_of(rows.begin(), rows.end(), [](uint8_t p) { return p == 0; });
}

TEST(Entry, AKeystrokeTypedBeforeTheStartDrawsNothingAndIsConsumed) {
    key_buffer_clear();
    key_buffer_push(0x1C0D);
    EXPECT_EQ(run_entry({"--headless", "--seed", "1", "--frames", "1000"}), 0);
    // With 1000 frames allowed, a blank picture and a count of 0 show that the key stopped the run
    // before its first frame.
    EXPECT_TRUE(picture_is_blank());
    EXPECT_EQ(run_end(), RunEnd::key);
    EXPECT_EQ(run_frames_drawn(), 0u);
    // The key was read: the buffer is empty again.
    RunSettings s;
    s.display = DisplayKind::headless;
    run_configure(s);
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    EXPECT_EQ(key_waiting(), 0);
    graphics_close();
}

TEST(Entry, WithoutAKeyTheFramesAreDrawnAndTheRunEndsNormally) {
    // A key left here would end the run at 0 frames instead of 10.
    key_buffer_clear();
    EXPECT_EQ(run_entry({"--headless", "--seed", "1", "--frames", "10"}), 0);
    EXPECT_FALSE(picture_is_blank());
    EXPECT_EQ(run_end(), RunEnd::frame_limit);
    EXPECT_EQ(run_frames_drawn(), 10u);
}

TEST(Entry, GraphicsModeIsLeftAfterTheRun) {
    key_buffer_clear();
    ASSERT_EQ(run_entry({"--headless", "--frames", "3"}), 0);
    graphics_close();  // already closed: only the result code changes
    EXPECT_EQ(graphics_result(), GRAPHICS_NOT_INITIALIZED);
}

}  // namespace
