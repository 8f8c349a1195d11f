// The tick clock: 1,573,040 ticks a day since the program started, from the
// platform's monotonic clock, so it never runs backwards or jumps with the
// wall clock.
#include "core/services.h"
#include "program/monotonic_clock.h"

// Read during start-up, before the program's entry runs.
static const int64_t start_ns = monotonic_ns();

int32_t clock_ticks() {
    const int64_t elapsed_us = (monotonic_ns() - start_ns) / 1000;
    // 86,400,000,000 microseconds a day; the product stays far inside int64
    // for any run shorter than a few centuries.
    return static_cast<int32_t>(elapsed_us * TICKS_PER_DAY / 86400000000);
}
