/*
 * Keeps keystrokes in a ring: pushes advance the tail, pops the head, both wrapping.
 */
#include "core/key_buffer.h"

namespace {

// One slot always stays free, so head == tail means empty.
constexpr int KEY_SLOTS = 16;
uint16_t keys[KEY_SLOTS];
int key_head = 0;
int key_tail = 0;

}  // namespace

void key_buffer_push(uint16_t code) {
    const int next = (key_tail + 1) % KEY_SLOTS;
    // With head 0 and tail 15, storing one more would make the full ring look empty.
    if (code == 0 || next == key_head) return;
    keys[key_tail] = code;
    key_tail = next;
}

uint16_t key_buffer_peek() {
    return key_head == key_tail ? 0 : keys[key_head];
}

uint16_t key_buffer_pop() {
    if (key_head == key_tail) return 0;
    const uint16_t code = keys[key_head];
    key_head = (key_head + 1) % KEY_SLOTS;
    return code;
}

void key_buffer_clear() {
    // Old codes stay in their slots but cannot be read.
    key_head = key_tail = 0;
}
