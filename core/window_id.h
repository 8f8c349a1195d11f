// A window's number as another program hands it over: an X11 window id from
// a screensaver daemon (--window-id, XSCREENSAVER_WINDOW) or a window handle
// on a Windows screensaver's command line (quadweb.scr /p HWND). Both name a
// 32-bit number: X11 ids are 29 bits, and 64-bit Windows keeps a window
// handle's significant bits in its low 32 so that 32-bit programs can pass it.
#pragma once

#include <stdint.h>

// Hexadecimal with a leading 0x or 0X (xscreensaver) or decimal (xsecurelock,
// Windows), from 1 to 0xFFFFFFFF, and nothing else: no sign, no spaces, no
// trailing characters, no value that does not fit (refused, never wrapped).
// The text is [text, end). False, *id untouched, for anything else.
constexpr bool parse_window_id(const char* text, const char* end, uint32_t* id) {
    uint32_t base = 10;
    if (end - text > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        base = 16;
    }
    if (text == end) return false;
    uint32_t value = 0;
    for (; text != end; ++text) {
        const char c = *text;
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        if (value > (UINT32_MAX - digit) / base) return false;
        value = value * base + digit;
    }
    if (value == 0) return false;
    *id = value;
    return true;
}

// The same for a text that ends with a NUL.
constexpr bool parse_window_id(const char* text, uint32_t* id) {
    const char* end = text;
    while (*end != '\0') ++end;
    return parse_window_id(text, end, id);
}
