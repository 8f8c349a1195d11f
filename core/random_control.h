// Lets the program's options fix the generator's seed.
#pragma once

#include <stdint.h>

// From now on every random_seed uses s (0..65535) instead of the value it is
// given; a negative s gives random_seed back its own argument.
void random_force_seed(int32_t s);

// The seed the generator was last seeded with (after random_force_seed's
// say), so that a run can be repeated with it.
uint16_t random_last_seed();
