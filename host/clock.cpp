// The monotonic clock on Linux (program/monotonic_clock.h).
#include <time.h>

#include "core/time_units.h"
#include "program/monotonic_clock.h"

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * NS_PER_SECOND + ts.tv_nsec;
}
