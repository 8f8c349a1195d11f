// The keyboard buffer: keystrokes waiting to be read, oldest first. Like the
// BIOS buffer it holds 15 of them and drops further ones; a code of 0 is
// never queued.
#pragma once

#include <stdint.h>

void key_buffer_push(uint16_t code);
// The oldest keystroke without removing it, or 0 when the buffer is empty.
uint16_t key_buffer_peek();
// Removes and returns the oldest keystroke, or 0 when the buffer is empty.
uint16_t key_buffer_pop();
void key_buffer_clear();
