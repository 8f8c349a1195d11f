// Keystroke codes the program itself makes: a 16-bit code is the key's scan
// code in the high byte and its character in the low byte, as the BIOS has it.
#pragma once

#include <stdint.h>

// The Escape key: what closing a window or a lone Esc in a terminal reads as.
constexpr uint16_t KEY_ESCAPE = 0x011B;

// A key with neither a scan code nor a character the program knows (an
// unknown key, a terminal's escape sequence, a web page's key without a
// code): still one keystroke.
constexpr uint16_t KEY_OTHER = 0xFF00;

// What a stopped run (frame limit, signal, lost display) reads as its
// keystroke: no real key has this code.
constexpr uint16_t KEY_STOP = 0xFFFF;
