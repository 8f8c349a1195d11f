// The generator's sequence itself, for code that goes on with it from a copy
// of its state (a platform replaying frames on other threads): the same
// arithmetic random_next uses.
#pragma once

#include <stdint.h>

// state = state * 22695477 + 1; the result is bits 16..30 of the new state
// (0..32767).
inline int16_t random_advance(uint32_t* state) {
    *state = *state * 22695477u + 1u;
    return static_cast<int16_t>((*state >> 16) & 0x7FFF);
}

// The generator's whole state now: random_advance from a copy of it gives
// the numbers random_next gives next, in the same order.
uint32_t random_state_now();
