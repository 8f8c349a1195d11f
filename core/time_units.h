// Units of time the program counts in.
#pragma once

#include <stdint.h>

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t NS_PER_MS = 1000000;
