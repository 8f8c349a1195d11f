#include "platform/framebuffer.h"

#include <cstring>

alignas(64) uint8_t framebuffer[FRAMEBUFFER_SIZE];
LineCounters framebuffer_counters = {0, 0};

void framebuffer_clear(uint8_t color) {
    std::memset(framebuffer, color, sizeof framebuffer);
}

// How the lines are stored.
//
// The error walk decides after every pixel whether the minor axis moves, and
// each decision waits for the one before: a chain of compare, select and add
// per pixel, with a branch the processor often guesses wrong. The walk has a
// closed form instead. Pixel j (0 = the walk's first) has taken
//
//     m(j) = floor((f0 + 2*dmin*j) / (2*dmaj))
//
// minor steps, where f0 = error - inc_diagonal is the walk's start error
// moved into [0, 2*dmaj). That floor is computed in 32.32 fixed point:
// v(j) = C + K*j with K = ceil(2^32 * dmin / dmaj) and
// C = ceil(2^32 * f0 / (2*dmaj)), and m(j) = v(j) >> 32. Rounding both up
// makes v(j) / 2^32 exceed the true quotient by less than (1 + j) / 2^32.
// The true quotient's fraction is a multiple of 1 / (2*dmaj), so the floor is
// unchanged as long as (1 + j) * 2*dmaj < 2^32: a walk has at most 640
// pixels (each has its own x or its own y on the screen) and dmaj < 2^17 for
// int16 end points, so it always holds, with a margin of fifty.
//
// Every pixel then costs an addition, a shift, a multiply-add for its address
// and the store, with no pixel depending on the one before beyond v += K:
// the processor overlaps them, and the stores run close to the rate it can
// store bytes at all. The stores need no bounds checks: clip_line (or the
// on-screen test below) keeps every pixel of the walk on the screen.
namespace {

using fixed = uint64_t;
constexpr int FRACTION_BITS = 32;

// Row-major: x moves every pixel, by SX; y moves by m(j).
template <int SX>
void store_x_major(int32_t start, int32_t count, fixed v, fixed k, uint8_t color) {
    uint8_t* const p = framebuffer + start;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t rows = static_cast<int32_t>(v >> FRACTION_BITS);
        p[SX * j + rows * SCREEN_WIDTH] = color;
        v += k;
    }
}

// Column-major: y moves every pixel; x moves by SX * m(j).
template <int SX>
void store_y_major(int32_t start, int32_t count, fixed v, fixed k, uint8_t color) {
    uint8_t* const p = framebuffer + start;
    for (int32_t j = 0; j < count; ++j) {
        const int32_t columns = static_cast<int32_t>(v >> FRACTION_BITS);
        p[j * SCREEN_WIDTH + SX * columns] = color;
        v += k;
    }
}

// Stores `count` pixels from (x, y) of a line with the given axis lengths
// (dmaj >= dmin >= 0) and start error f0 in [0, 2*dmaj).
inline void store_line(int32_t x, int32_t y, int32_t count, int32_t sx, bool x_major,
                       fixed dmaj, fixed dmin, fixed v0, uint8_t color) {
    framebuffer_counters.pixels += static_cast<uint64_t>(count);
    const int32_t start = y * SCREEN_WIDTH + x;
    if (dmaj == 0) {  // a single pixel
        framebuffer[start] = color;
        return;
    }
    const fixed k = ((dmin << FRACTION_BITS) + dmaj - 1) / dmaj;
    if (x_major) {
        if (sx > 0) store_x_major<1>(start, count, v0, k, color);
        else store_x_major<-1>(start, count, v0, k, color);
    } else {
        if (sx > 0) store_y_major<1>(start, count, v0, k, color);
        else store_y_major<-1>(start, count, v0, k, color);
    }
}

bool on_screen(int16_t x, int16_t y) {
    return static_cast<uint16_t>(x) < static_cast<uint16_t>(SCREEN_WIDTH) &&
           static_cast<uint16_t>(y) < static_cast<uint16_t>(SCREEN_HEIGHT);
}

}  // namespace

void framebuffer_walk(const LineWalk& w, uint8_t color) {
    const fixed dmin = static_cast<fixed>(w.inc_straight / 2);
    const fixed dmaj = static_cast<fixed>((w.inc_straight - w.inc_diagonal) / 2);
    const fixed f0 = static_cast<fixed>(int64_t{w.error} - w.inc_diagonal);
    const fixed v0 = dmaj == 0 ? 0 : ((f0 << FRACTION_BITS) + 2 * dmaj - 1) / (2 * dmaj);
    store_line(w.x, w.y, w.count, w.sx, w.x_major != 0, dmaj, dmin, v0, color);
}

void framebuffer_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    ++framebuffer_counters.lines;
    if (on_screen(x1, y1) && on_screen(x2, y2)) {
        // The whole line is on the screen: nothing to clip, and the walk
        // starts at the upper end point with f0 = dmaj, so C = 2^31.
        if (y2 < y1) {
            int16_t t = x1; x1 = x2; x2 = t;
            t = y1; y1 = y2; y2 = t;
        }
        const int32_t dy = y2 - y1;
        const int32_t dx = x2 >= x1 ? x2 - x1 : x1 - x2;
        const int32_t sx = x2 >= x1 ? 1 : -1;
        const bool x_major = dx >= dy;
        const int32_t dmaj = x_major ? dx : dy;
        const int32_t dmin = x_major ? dy : dx;
        store_line(x1, y1, dmaj + 1, sx, x_major, static_cast<fixed>(dmaj),
                   static_cast<fixed>(dmin), fixed{1} << (FRACTION_BITS - 1), color);
        return;
    }
    LineWalk w;
    if (clip_line(x1, y1, x2, y2, &w)) framebuffer_walk(w, color);
}
