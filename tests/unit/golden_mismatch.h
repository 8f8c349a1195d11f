// What a golden picture's test leaves when its picture's hash is not the
// table's: the picture it got, the picture it is best compared with and a
// picture of where the two differ, as PNG files in one folder of the build
// tree (QUADWEB_GOLDEN_MISMATCH_DIR, tests/golden-mismatch/), and the lines
// of the failure message that say where they are and how to look at them.
// The hash table stays the check; these files are only there to be looked at.
#pragma once

#include <png.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/palette.h"
#include "core/screen.h"

#ifndef QUADWEB_GOLDEN_MISMATCH_DIR
#error "the test's CMake gives the folder the pictures are written to"
#endif

namespace golden_mismatch {

constexpr int W = SCREEN_WIDTH;
constexpr int H = SCREEN_HEIGHT;

// Writes `rows` (W x H bytes: colour indices, or red, green and blue bytes
// when `rgb`) to `path` as a PNG. False where it could not be written.
inline bool write_png(const std::string& path, const uint8_t* rows, bool rgb) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        if (rgb) {
            png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        } else {
            png_color map[PALETTE_SIZE];
            palette_fill(map);
            png_set_IHDR(png, info, W, H, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, map, PALETTE_SIZE);
        }
        png_write_info(png, info);
        const size_t stride = rgb ? 3 * W : W;
        for (int y = 0; y < H; ++y) png_write_row(png, rows + y * stride);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0 && ok;
}

// The picture of where `a` and `b` differ: each pixel that differs white in
// a magenta ring (so that a lone pixel can be found at a glance), every
// other one in its colour at an eighth of its brightness, so the web stays
// in sight around the differences.
inline std::vector<uint8_t> difference_picture(const uint8_t* a, const uint8_t* b) {
    constexpr int RING = 3;
    std::vector<uint8_t> rgb(size_t(3) * W * H);
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        const Rgb c = palette_rgb[a[i] & 15];
        rgb[3 * i] = uint8_t(c.r >> 3);
        rgb[3 * i + 1] = uint8_t(c.g >> 3);
        rgb[3 * i + 2] = uint8_t(c.b >> 3);
    }
    const auto paint = [&](int x, int y, Rgb c) {
        uint8_t* p = &rgb[3 * (size_t(y) * W + x)];
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (a[y * W + x] == b[y * W + x]) continue;
            for (int v = std::max(0, y - RING); v <= std::min(H - 1, y + RING); ++v) {
                for (int u = std::max(0, x - RING); u <= std::min(W - 1, x + RING); ++u) {
                    if (a[v * W + u] == b[v * W + u]) paint(u, v, Rgb{0xC0, 0x00, 0xC0});
                }
            }
        }
    }
    for (size_t i = 0; i < size_t(W) * H; ++i) {
        if (a[i] != b[i]) paint(int(i % W), int(i / W), Rgb{0xFF, 0xFF, 0xFF});
    }
    return rgb;
}

// Writes NAME-actual.png (the picture `actual`), and where there is a
// `reference` (what `reference_is` says it is), NAME-reference.png and
// NAME-diff.png; returns the message's lines saying so.
inline std::string report(const std::string& name, const uint8_t* actual, const uint8_t* reference,
                          const std::string& reference_is) {
    const std::filesystem::path dir = QUADWEB_GOLDEN_MISMATCH_DIR;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::string base = (dir / name).string();
    std::string out;
    const auto wrote = [&](const std::string& path, const uint8_t* rows, bool rgb,
                           const std::string& what) {
        out += write_png(path, rows, rgb) ? "\n  " + what + ": " + path
                                          : "\n  " + what + ": could not write " + path;
    };
    wrote(base + "-actual.png", actual, false, "the picture drawn");
    std::string look = base + "-actual.png";
    if (reference == nullptr) {
        out += "\n  (" + reference_is + ")";
    } else {
        wrote(base + "-reference.png", reference, false, reference_is);
        uint64_t count = 0;
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                if (actual[y * W + x] == reference[y * W + x]) continue;
                ++count;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        }
        if (count == 0) {
            out += "\n  the two pictures are the same: what both were drawn from changed";
        } else {
            const std::vector<uint8_t> diff = difference_picture(actual, reference);
            wrote(base + "-diff.png", diff.data(), true,
                  "where they differ (white, ringed in magenta)");
            out += "\n  " + std::to_string(count) + " pixels differ, within x " +
                   std::to_string(x0) + ".." + std::to_string(x1) + ", y " + std::to_string(y0) +
                   ".." + std::to_string(y1);
            look = base + "-diff.png";
        }
    }
    out += "\n  look: display " + look + " (ImageMagick), or open them in any viewer";
    return out;
}

}  // namespace golden_mismatch
