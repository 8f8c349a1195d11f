/*
 * Turns the bytes of one read into key codes in a single forward pass. Plain bytes go through a
 * lookup and into a bounded list, while Ctrl-C and a device attributes reply only set flags. Each
 * call resets the result first and carries nothing over from the call before.
 */
#include "host/display/terminal/terminal_keys.h"

#include "core/keystroke.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CTRL_C = 0x03;
// Codes a PC keyboard gives for the keys a terminal sends as single bytes.
constexpr uint16_t ENTER_CODE = 0x1C0D;
constexpr uint16_t BACKSPACE_CODE = 0x0E08;
constexpr uint16_t TAB_CODE = 0x0F09;
constexpr uint16_t SPACE_CODE = 0x3920;
constexpr uint16_t CTRL_SPACE_CODE = 0x0300;  // a NUL byte

// Bytes without a case keep a zero scan code, so 'a' gives 0x0061; NUL needs its own case because
// 0 is never a code.
uint16_t code_of_byte(uint8_t b) {
    switch (b) {
        case 0x00: return CTRL_SPACE_CODE;
        case ESC: return KEY_ESCAPE;
        case '\r':
        case '\n': return ENTER_CODE;
        case 0x7F:
        case 0x08: return BACKSPACE_CODE;
        case '\t': return TAB_CODE;
        case ' ': return SPACE_CODE;
        default: return b;
    }
}

void push(TerminalKeys* keys, uint16_t code) {
    // Codes past MAX are dropped.
    if (keys->count < TerminalKeys::MAX) keys->codes[keys->count++] = code;
}

// Whether the parameters of a "CSI ? ... c" reply list 4 (sixel graphics).
bool lists_sixel(const uint8_t* p, const uint8_t* end) {
    int value = 0;
    bool digits = false;
    // Runs one step past the last byte, unread, so that the end closes a number as a separator
    // does: "62;4" matches there.
    for (; p <= end; ++p) {
        if (p < end && *p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            digits = true;
            // Keeps a long run of digits from overflowing.
            if (value > 9999) value = 9999;
            continue;
        }
        if (digits && value == 4) return true;
        value = 0;
        digits = false;
    }
    return false;
}

}  // namespace

void terminal_keys(const uint8_t* bytes, size_t n, TerminalKeys* keys) {
    keys->count = 0;
    keys->interrupt = false;
    keys->attributes = false;
    keys->sixel = false;
    const uint8_t* p = bytes;
    const uint8_t* end = bytes + n;
    while (p < end) {
        const uint8_t b = *p++;
        if (b == CTRL_C) {
            keys->interrupt = true;
            continue;
        }
        // An ESC that starts no sequence is the Escape key, and the byte after it is decoded on
        // its own.
        if (b != ESC || p == end || (*p != '[' && *p != 'O')) {
            push(keys, code_of_byte(b));
            continue;
        }
        // CSI or SS3: parameters and intermediates, then one final byte.
        const bool csi = *p == '[';
        ++p;
        const uint8_t* params = p;
        if (csi) {
            while (p < end && *p >= 0x20 && *p <= 0x3F) ++p;
        }
        if (p == end) {
            push(keys, KEY_OTHER);  // cut short: still one keystroke
            break;
        }
        const uint8_t final_byte = *p++;
        if (csi && final_byte == 'c' && params < end && *params == '?') {
            keys->attributes = true;
            // The range leaves out the '?' and the final 'c'.
            if (lists_sixel(params + 1, p - 1)) keys->sixel = true;
            continue;
        }
        push(keys, KEY_OTHER);
    }
}
