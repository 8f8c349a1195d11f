/*
 * Implements the services on one shared Recording, which lives for the whole program, so a test
 * calls reset_recording before a run and reads recording() after it. Drawing, key and clock calls
 * are appended as they come, while the graphics_ functions leave no trace and graphics_result
 * returns 0.
 */
#include "tests/unit/recording_services.h"

#include "core/services.h"

namespace {
Recording current;
}

Recording& recording() {
    return current;
}

void reset_recording(int64_t key_after_tests, int32_t ticks) {
    current = Recording{};
    current.key_after_tests = key_after_tests;
    current.ticks = ticks;
}

std::vector<Call> Recording::lines() const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == Call::draw_line) out.push_back(c);
    return out;
}

std::vector<Call> Recording::colors() const {
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.kind == Call::set_color) out.push_back(c);
    return out;
}

void graphics_open(int16_t, int16_t, const char*) {}
int16_t graphics_result() {
    return 0;
}
void graphics_close() {}

void set_color(int16_t c) {
    current.calls.push_back({Call::set_color, c});
}

void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    current.calls.push_back({Call::draw_line, x1, y1, x2, y2});
}

uint16_t key_waiting() {
    current.calls.push_back({Call::key_waiting});
    // Compares the count before this call: with key_after_tests 2, two calls return 0 and the
    // third the key.
    return current.tests++ >= current.key_after_tests ? current.key_code : 0;
}

uint16_t read_key() {
    current.calls.push_back({Call::read_key});
    ++current.reads;
    return current.key_code;
}

int32_t clock_ticks() {
    current.calls.push_back({Call::clock_ticks});
    return current.ticks;
}
