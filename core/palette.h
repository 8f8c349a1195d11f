// The standard 16-colour EGA/VGA default palette as 24-bit RGB.
#pragma once

#include <stdint.h>

constexpr int PALETTE_SIZE = 16;

struct Rgb {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

inline constexpr Rgb palette_rgb[PALETTE_SIZE] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// The same colours as 0xAARRGGBB words, opaque.
constexpr uint32_t palette_argb(int index) {
    return 0xFF000000u | (uint32_t{palette_rgb[index].r} << 16) |
           (uint32_t{palette_rgb[index].g} << 8) | palette_rgb[index].b;
}

// The same colours as 0xAABBGGRR words, opaque: bytes R, G, B, A in memory on
// a little-endian machine, the order of a canvas's image data.
constexpr uint32_t palette_rgba_bytes(int index) {
    return 0xFF000000u | (uint32_t{palette_rgb[index].b} << 16) |
           (uint32_t{palette_rgb[index].g} << 8) | palette_rgb[index].r;
}

// Fills a picture file's colour map, whose entries are red, green and blue
// bytes in that order (libpng's png_color, giflib's GifColorType), with the
// 16 colours.
template <typename Entry>
constexpr void palette_fill(Entry (&map)[PALETTE_SIZE]) {
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        map[i] = Entry{palette_rgb[i].r, palette_rgb[i].g, palette_rgb[i].b};
    }
}
