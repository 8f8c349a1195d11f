// The machine's monotonic clock, which never jumps with the wall clock.
#pragma once

#include <stdint.h>

// Nanoseconds since some fixed moment before the program started.
int64_t monotonic_ns();
