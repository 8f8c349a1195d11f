/*
 * Works out once per size which picture columns and rows fall under each scaled pixel, and with
 * what weight, then uses those two tables for all questions about a cell. Because the scaling is
 * separable, a pixel's weight is the product of its column's and its row's. resize must come
 * before the other methods, which index the tables by cell without checking the range.
 */
#include "host/display/terminal/terminal_cell_pixels.h"

#include <algorithm>
#include <cstring>

#include "core/palette.h"
#include "raster/framebuffer.h"

// Scaled pixel p of `scaled` covers [p * source, (p + 1) * source) and
// picture pixel s covers [s * scaled, (s + 1) * scaled), in units of
// 1 / (source * scaled) of the picture: their overlap is s's weight in p, and
// a scaled pixel's weights add up to `source`.
void CellPixels::Axis::build(int source, int scaled) {
    // With source 3 and scaled 2, pixel 0 covers [0, 3) and takes picture pixel 0 with weight 2
    // and pixel 1 with weight 1; pixel 1 covers [3, 6) and takes 1 with weight 1 and 2 with weight
    // 2. first is then 0, 2, 4. When enlarging, a scaled pixel may have a single tap of weight
    // source.
    taps.clear();
    first.clear();
    total = source;
    for (int p = 0; p < scaled; ++p) {
        first.push_back(static_cast<int32_t>(taps.size()));
        const int64_t begin = int64_t{p} * source;
        const int64_t end = begin + source;
        for (int64_t s = begin / scaled; s * scaled < end; ++s) {
            const int64_t overlap = std::min(end, (s + 1) * scaled) - std::max(begin, s * scaled);
            if (overlap > 0) {
                taps.push_back({static_cast<int16_t>(s), static_cast<int16_t>(overlap)});
            }
        }
    }
    // A closing entry, so that first[i + 1] also ends the last scaled pixel's range.
    first.push_back(static_cast<int32_t>(taps.size()));
}

void CellPixels::resize(int cols, int rows) {
    cols_ = cols;
    rows_ = rows;
    across_.build(SCREEN_WIDTH, cols * CELL_PIXELS);
    down_.build(SCREEN_HEIGHT, rows * CELL_PIXELS);
}

bool CellPixels::all_black(const uint8_t* pixels, int cx, int cy) const {
    // Testing for index 0 stands for testing for black only while palette entry 0 is black.
    static_assert(palette_rgb[0].r == 0 && palette_rgb[0].g == 0 && palette_rgb[0].b == 0);
    // Taps run in ascending order, so the first tap of the cell's first scaled pixel and the last
    // tap of its last one bound the picture pixels beneath it. Neighbouring cells may share a
    // picture pixel at their common edge.
    const int y0 = down_.taps[down_.first[cy * CELL_PIXELS]].source;
    const int y1 = down_.taps[down_.first[(cy + 1) * CELL_PIXELS] - 1].source + 1;
    const int x0 = across_.taps[across_.first[cx * CELL_PIXELS]].source;
    const int x1 = across_.taps[across_.first[(cx + 1) * CELL_PIXELS] - 1].source + 1;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * SCREEN_WIDTH;
        for (int x = x0; x < x1; ++x) {
            if ((row[x] & 15) != 0) return false;
        }
    }
    return true;
}

int CellPixels::find_changed(const uint8_t* now, const uint8_t* before, uint8_t* changed) const {
    // Each picture row is compared once here, so cells over unchanged rows need no comparison of
    // their own.
    bool row_differs[SCREEN_HEIGHT];
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const size_t at = static_cast<size_t>(y) * SCREEN_WIDTH;
        row_differs[y] = std::memcmp(now + at, before + at, SCREEN_WIDTH) != 0;
    }
    int count = 0;
    for (int cy = 0; cy < rows_; ++cy) {
        const int y0 = down_.taps[down_.first[cy * CELL_PIXELS]].source;
        const int y1 = down_.taps[down_.first[(cy + 1) * CELL_PIXELS] - 1].source + 1;
        bool any = false;
        // One differing row is enough to look at the cells; with none, the whole row of cells is
        // marked 0 below.
        for (int y = y0; y < y1 && !any; ++y) any = row_differs[y];
        for (int cx = 0; cx < cols_; ++cx) {
            uint8_t& c = changed[cy * cols_ + cx];
            c = 0;
            if (!any) continue;
            const int x0 = across_.taps[across_.first[cx * CELL_PIXELS]].source;
            const int x1 = across_.taps[across_.first[(cx + 1) * CELL_PIXELS] - 1].source + 1;
            for (int y = y0; y < y1 && c == 0; ++y) {
                const size_t at = static_cast<size_t>(y) * SCREEN_WIDTH + x0;
                // Whole bytes are compared, so a difference in the upper four bits counts as a
                // change although scale_cell masks them off.
                if (row_differs[y] && std::memcmp(now + at, before + at, x1 - x0) != 0) c = 1;
            }
            count += c;
        }
    }
    return count;
}

void CellPixels::scale_cell(const uint8_t* pixels, int cx, int cy, uint8_t* out, int stride) const {
    // The weights of one scaled pixel add up to this, 640 * 480 = 307200. A channel's sum is at
    // most 255 times that, 78336000, which fits in 32 bits.
    const int32_t total = across_.total * down_.total;
    for (int py = 0; py < CELL_PIXELS; ++py) {
        // Sums for one output row, gathered picture line by picture line and divided only at the
        // end, so no rounding builds up.
        int32_t sum[CELL_PIXELS][3] = {};
        const int row = cy * CELL_PIXELS + py;
        for (int32_t t = down_.first[row]; t < down_.first[row + 1]; ++t) {
            const Tap down = down_.taps[t];
            const uint8_t* line = pixels + static_cast<size_t>(down.source) * SCREEN_WIDTH;
            for (int px = 0; px < CELL_PIXELS; ++px) {
                const int col = cx * CELL_PIXELS + px;
                for (int32_t u = across_.first[col]; u < across_.first[col + 1]; ++u) {
                    const Tap across = across_.taps[u];
                    const Rgb& c = palette_rgb[line[across.source] & 15];
                    const int32_t w = int32_t{down.weight} * across.weight;
                    sum[px][0] += w * c.r;
                    sum[px][1] += w * c.g;
                    sum[px][2] += w * c.b;
                }
            }
        }
        uint8_t* o = out + static_cast<size_t>(py) * stride;
        // Adding half the total rounds to the nearest value: with a total of 6, a sum of 8 gives 1
        // and a sum of 9 gives 2.
        for (int px = 0; px < CELL_PIXELS; ++px) {
            for (int ch = 0; ch < 3; ++ch) {
                *o++ = static_cast<uint8_t>((sum[px][ch] + total / 2) / total);
            }
        }
    }
}
