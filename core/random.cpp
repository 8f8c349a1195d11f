// The generator: a 32-bit linear congruential sequence whose results are bits
// 16..30 of the state. Shared by every platform.
#include "core/random_control.h"
#include "core/random_sequence.h"
#include "core/services.h"

static uint32_t random_state = 1;
static int32_t forced_seed = -1;
static uint16_t last_seed = 1;

void random_force_seed(int32_t s) {
    forced_seed = s;
}

void random_seed(uint16_t s) {
    last_seed = forced_seed >= 0 ? static_cast<uint16_t>(forced_seed & 0xFFFF) : s;
    random_state = last_seed;
}

uint16_t random_last_seed() {
    return last_seed;
}

int16_t random_next() {
    return random_advance(&random_state);
}

uint32_t random_state_now() {
    return random_state;
}
