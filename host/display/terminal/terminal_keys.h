// What a terminal sends on its input, as keystrokes: the bytes of one read
// become 16-bit key codes (scan code high, character low, never 0).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The most codes one call of terminal_keys produces: one a byte at most.
struct TerminalKeys {
    static constexpr int MAX = 64;
    uint16_t codes[MAX];
    int count = 0;
    bool interrupt = false;   // Ctrl-C was typed (ISIG is off in raw mode)
    bool attributes = false;  // the terminal's device attributes reply came
    bool sixel = false;       // ... and it lists sixel graphics
};

// Decodes up to TerminalKeys::MAX bytes. An escape sequence (a cursor key, a
// function key) is one keystroke; the terminal's reply to a device
// attributes query is no keystroke at all, only noted in *keys.
void terminal_keys(const uint8_t* bytes, size_t n, TerminalKeys* keys);
