// The picture as a Windows bitmap: 640 x 480 at 4 bits a pixel, in the
// 16-colour palette, the rows bottom-up as BMP stores them, so that any
// viewer, on DOS or elsewhere, opens what --save writes.
#pragma once

#include <stdint.h>

#include "core/palette.h"
#include "core/screen.h"

// Two pixels a byte, the leftmost in the high nibble; 320 bytes need no
// padding to a multiple of 4.
constexpr uint16_t BMP_ROW_BYTES = SCREEN_WIDTH / 2;
constexpr uint16_t BMP_HEADER_BYTES = 14 + 40 + 4 * PALETTE_SIZE;
constexpr uint32_t BMP_FILE_BYTES = BMP_HEADER_BYTES + uint32_t{BMP_ROW_BYTES} * SCREEN_HEIGHT;

// The file header, the information header and the palette, as they open
// the file.
struct BmpHeader {
    uint8_t bytes[BMP_HEADER_BYTES];
};

constexpr BmpHeader bmp_header() {
    BmpHeader h{};
    int at = 0;
    auto put = [&h, &at](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) h.bytes[at++] = static_cast<uint8_t>(value >> (8 * i));
    };
    put('B' | 'M' << 8, 2);
    put(BMP_FILE_BYTES, 4);
    put(0, 4);  // reserved
    put(BMP_HEADER_BYTES, 4);
    put(40, 4);  // the information header's size: BITMAPINFOHEADER
    put(SCREEN_WIDTH, 4);
    put(SCREEN_HEIGHT, 4);  // positive: the bottom row first
    put(1, 2);              // planes
    put(4, 2);              // bits a pixel
    put(0, 4);              // no compression
    put(BMP_FILE_BYTES - BMP_HEADER_BYTES, 4);
    put(0, 4);  // no resolution given
    put(0, 4);
    put(PALETTE_SIZE, 4);  // colours used
    put(0, 4);             // all of them important
    for (const Rgb& c : palette_rgb) put(c.b | c.g << 8 | uint32_t{c.r} << 16, 4);
    return h;
}
