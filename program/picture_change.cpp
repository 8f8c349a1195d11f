/*
 * Compares two pictures byte by byte and reduces the difference to a box, a spare colour and the
 * box's pixels. The functions share no state, only the caller's buffers and rectangle. Find the
 * box and spare colour before take_change, which overwrites `was` and so erases the difference
 * both are computed from.
 */
#include "program/picture_change.h"

#include <cstring>

#include "core/palette.h"
#include "core/screen.h"

PictureRect changed_rect(const uint8_t* now, const uint8_t* was) {
    int top = -1;
    int bottom = -1;
    int left = SCREEN_WIDTH;
    int right = -1;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const uint8_t* n = now + y * SCREEN_WIDTH;
        const uint8_t* w = was + y * SCREEN_WIDTH;
        if (std::memcmp(n, w, SCREEN_WIDTH) == 0) continue;
        if (top < 0) top = y;
        // Rows run downwards, so the last differing one seen is the bottom.
        bottom = y;
        // Only the columns outside the box found so far need looking at.
        for (int x = 0; x < left; ++x) {
            if (n[x] != w[x]) {
                left = x;
                break;
            }
        }
        for (int x = SCREEN_WIDTH - 1; x > right; --x) {
            if (n[x] != w[x]) {
                right = x;
                break;
            }
        }
    }
    if (top < 0) return {0, 0, 0, 0};
    // Both edges are inclusive, hence the + 1: columns 3 to 5 give width 3.
    return {left, top, right - left + 1, bottom - top + 1};
}

int unused_color(const uint8_t* now, const uint8_t* was, const PictureRect& r) {
    bool used[PALETTE_SIZE] = {};
    for (int y = r.top; y < r.top + r.height; ++y) {
        const uint8_t* n = now + y * SCREEN_WIDTH;
        const uint8_t* w = was + y * SCREEN_WIDTH;
        for (int x = r.left; x < r.left + r.width; ++x) {
            // Unchanged pixels don't reserve their colour, since they can be written as the marker
            // instead.
            if (n[x] != w[x]) used[n[x] & (PALETTE_SIZE - 1)] = true;
        }
    }
    for (int c = PALETTE_SIZE - 1; c >= 0; --c) {
        if (!used[c]) return c;
    }
    return -1;
}

void take_change(const uint8_t* now, uint8_t* was, const PictureRect& r, int unchanged,
                 uint8_t* out) {
    for (int y = r.top; y < r.top + r.height; ++y) {
        const uint8_t* n = now + y * SCREEN_WIDTH;
        uint8_t* w = was + y * SCREEN_WIDTH;
        for (int x = r.left; x < r.left + r.width; ++x) {
            const uint8_t v = n[x] & (PALETTE_SIZE - 1);
            *out++ = unchanged >= 0 && n[x] == w[x] ? static_cast<uint8_t>(unchanged) : v;
            // Stored unmasked, after the comparison, because later comparisons use whole bytes.
            w[x] = n[x];
        }
    }
}
