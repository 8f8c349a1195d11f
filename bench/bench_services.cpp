/*
 * Answers the animation loop's graphics, keyboard and clock calls from state shared across the
 * file, so that one run either draws its lines or collects them. The entry functions choose the
 * mode before run() resets the counters, and key_waiting() both counts frames and ends the run.
 */
#include "bench/bench_services.h"

#include "core/frame_loop.h"
#include "core/keystroke.h"
#include "core/random_control.h"
#include "core/services.h"
#include "raster/framebuffer.h"

namespace {

enum class Mode { draw, record };

Mode mode = Mode::draw;
uint64_t frame_limit = 0;
uint64_t key_tests = 0;
uint64_t keep_every = 1;
uint8_t color = 15;
std::vector<RecordedLine>* recorded = nullptr;

void run(uint16_t seed, uint64_t frames) {
    random_force_seed(seed);
    frame_limit = frames;
    key_tests = 0;
    color = 15;
    run_animation();
}

}  // namespace

uint64_t bench_draw_frames(uint16_t seed, uint64_t frames) {
    mode = Mode::draw;
    run(seed, frames);
    // The test that reports the key is counted too: with a limit of 3 it is the fourth, giving 3.
    return key_tests - 1;
}

std::vector<RecordedLine> bench_record_lines(uint16_t seed, uint64_t frames, uint64_t every) {
    std::vector<RecordedLine> lines;
    mode = Mode::record;
    recorded = &lines;
    keep_every = every;
    run(seed, frames);
    // The list is local to this call, so the shared pointer must not outlast it.
    recorded = nullptr;
    return lines;
}

void graphics_open(int16_t, int16_t, const char*) {}
int16_t graphics_result() {
    return GRAPHICS_OK;
}
void graphics_close() {}
void set_color(int16_t c) {
    color = static_cast<uint8_t>(c & 15);
}

void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (mode == Mode::draw) {
        framebuffer_line(x1, y1, x2, y2, color);
    } else if ((key_tests - 1) % keep_every == 0) {
        // With keep_every at 391, lines are kept while key_tests is 1, 392, 783; keep_every must
        // not be 0.
        recorded->push_back(RecordedLine{x1, y1, x2, y2, color});
    }
}

// Every key test ends a frame; the one after the last frame reads as a key.
uint16_t key_waiting() {
    ++key_tests;
    return key_tests > frame_limit ? 0x011B : 0;
}
uint16_t read_key() {
    return KEY_ESCAPE;
}
int32_t clock_ticks() {
    return 0;
}
