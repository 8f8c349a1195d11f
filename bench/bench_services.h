// The ten operations for the benchmark: the animation runs on them either to
// record its lines or to draw them into the framebuffer, for a set number of
// frames, with no display, keyboard or clock behind them.
#pragma once

#include <stdint.h>

#include <vector>

struct RecordedLine {
    int16_t x1, y1, x2, y2;
    uint8_t color;
};

// Runs the animation from seed `seed` for `frames` frames, drawing into the
// framebuffer. Returns the frames drawn.
uint64_t bench_draw_frames(uint16_t seed, uint64_t frames);

// Runs the animation from seed `seed` for `frames` frames without drawing and
// keeps the lines of every frame whose number is a multiple of `every`.
std::vector<RecordedLine> bench_record_lines(uint16_t seed, uint64_t frames, uint64_t every);
