// A test double of the services for the animation: it records every display
// and keyboard call in order, serves scripted clock ticks and keystrokes, and
// uses the real generator.
#pragma once

#include <cstdint>
#include <vector>

struct Call {
    enum Kind { set_color, draw_line, key_waiting, read_key, clock_ticks } kind;
    int a = 0, b = 0, c = 0, d = 0;  // set_color: a; draw_line: a, b - c, d
    bool operator==(const Call&) const = default;
};

struct Recording {
    std::vector<Call> calls;
    int32_t ticks = 0;            // what clock_ticks reports
    int64_t key_after_tests = 0;  // key_waiting reports a key from this test on (0 = at once)
    uint16_t key_code = 0x1C0D;
    int64_t tests = 0;  // key tests so far
    int reads = 0;

    std::vector<Call> lines() const;
    std::vector<Call> colors() const;
};

// Starts a fresh recording that run_animation will write into.
Recording& recording();
void reset_recording(int64_t key_after_tests, int32_t ticks = 0);
