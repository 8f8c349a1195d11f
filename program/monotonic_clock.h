// The machine's monotonic clock, which never jumps with the wall clock: each
// platform defines it (host/clock.cpp, win/run.cpp), and the run policy and
// the tick clock read it.
#pragma once

#include <stdint.h>

// Nanoseconds since some fixed moment before the program started.
int64_t monotonic_ns();
