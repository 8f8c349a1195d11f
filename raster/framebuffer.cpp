#include "raster/framebuffer.h"

#include <cstring>

#include "raster/line_store.h"

namespace {

alignas(64) uint8_t tiles[FRAMEBUFFER_SIZE];

}  // namespace

// The store loops reach the picture through this pointer rather than through
// the array's name. Given the name, the compiler folds each store's constant
// offset into the array's address and spends an instruction a pixel building
// it again; through a pointer it cannot see, the offset rides in the store.
uint8_t* framebuffer_tiles = tiles;

LineCounters framebuffer_counters = {0, 0};

void framebuffer_clear(uint8_t color) {
    std::memset(tiles, color, sizeof tiles);
}

void framebuffer_lay_over(uint8_t* marked) {
    // Branch-free, so the compiler makes vector code of it: a pass over two
    // 300 KB pictures costs tens of microseconds.
    for (int32_t i = 0; i < FRAMEBUFFER_SIZE; ++i) {
        const uint8_t m = marked[i];
        tiles[i] = m != 0 ? static_cast<uint8_t>(m & 15) : tiles[i];
        marked[i] = 0;
    }
}

void raster_marked_over(uint8_t* onto, uint8_t* marked) {
    for (int32_t i = 0; i < FRAMEBUFFER_SIZE; ++i) {
        const uint8_t m = marked[i];
        onto[i] = m != 0 ? m : onto[i];
        marked[i] = 0;
    }
}

uint8_t framebuffer_pixel(int32_t x, int32_t y) {
    return tiles[framebuffer_offset(x, y)];
}

void framebuffer_copy_rows(uint8_t* out) {
    constexpr int32_t TW = FRAMEBUFFER_TILE_WIDTH;
    constexpr int32_t TH = FRAMEBUFFER_TILE_HEIGHT;
    const uint8_t* tile = tiles;
    for (int32_t top = 0; top < SCREEN_HEIGHT; top += TH) {
        uint8_t* const band = out + top * SCREEN_WIDTH;
        for (int32_t left = 0; left < SCREEN_WIDTH; left += TW, tile += FRAMEBUFFER_TILE_SIZE) {
            for (int32_t r = 0; r < TH; ++r) {
                std::memcpy(band + r * SCREEN_WIDTH + left, tile + r * TW, TW);
            }
        }
    }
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
// A pixel's place in the tiled picture is the sum of a part that depends on
// x alone and a part that depends on y alone, both read from small tables.
// Along the major axis the walk is cut where it crosses from one tile to the
// next: inside a tile the major axis's part grows by a constant step, so the
// eight pixels of a tile are stored by straight-line code in which each pixel
// costs an addition, a shift, one table load for the minor axis's part and
// the store, with no pixel depending on the one before beyond v += K. The
// pixels before the first tile boundary and after the last take both parts
// from the tables. The stores need no bounds checks: clip_line (or the
// on-screen test below) keeps every pixel of the walk on the screen.
namespace {

using fixed = uint64_t;
constexpr int FRACTION_BITS = 32;
constexpr int32_t TW = FRAMEBUFFER_TILE_WIDTH;
constexpr int32_t TH = FRAMEBUFFER_TILE_HEIGHT;

// Each pixel's place is column[x] + row[y]. Entries as wide as an address
// (64 bits on 64-bit processors, 32 on wasm32 and 32-bit ones), so that
// adding them needs no widening or narrowing before the store.
struct Tables {
    intptr_t column[SCREEN_WIDTH];
    intptr_t row[SCREEN_HEIGHT];
};
constexpr Tables make_tables() {
    Tables t{};
    for (int32_t x = 0; x < SCREEN_WIDTH; ++x) t.column[x] = framebuffer_offset(x, 0);
    for (int32_t y = 0; y < SCREEN_HEIGHT; ++y) t.row[y] = framebuffer_offset(0, y);
    return t;
}
alignas(64) constexpr Tables tables = make_tables();

// v + k, the next pixel's v in a tile's eight. In WebAssembly the sum is
// also kept opaque to the compiler (an empty asm statement emits nothing):
// otherwise it computes v + i*k for each of the eight pixels from seven
// products i*k held across the loop, more values than V8 finds registers
// for, and the spills cost the module 8 % of its frames a second. Elsewhere
// it is the plain sum, and the code as before.
inline fixed next(fixed v, fixed k) {
    v += k;
#ifdef __wasm__
    __asm__("" : "+r"(v));
#endif
    return v;
}

// Pixels j in [from, to) of a walk starting at column cx[0] and row cy[0],
// both places from the tables; returns v after them.
template <int SX, bool X_MAJOR>
inline fixed store_from_tables(uint8_t* picture, const intptr_t* cx, const intptr_t* cy,
                               int32_t from, int32_t to, fixed v, fixed k, uint8_t color) {
    for (int32_t j = from; j < to; ++j) {
        const int32_t m = static_cast<int32_t>(v >> FRACTION_BITS);
        if (X_MAJOR)
            picture[cx[SX * j] + cy[m]] = color;
        else
            picture[cy[j] + cx[SX * m]] = color;
        v += k;
    }
    return v;
}

// x moves every pixel, by SX; y moves by m(j). (This loop and the next are
// kept functions of their own: inlined together into one, they ran 10 %
// slower.)
template <int SX>
__attribute__((noinline)) void store_x_major(uint8_t* const picture, int32_t x, int32_t y,
                                             int32_t count, fixed v, fixed k, uint8_t color) {
    const intptr_t* const cx = tables.column + x;
    const intptr_t* const cy = tables.row + y;
    // Pixels until x enters a tile at its first column in the walk's direction.
    int32_t head = SX > 0 ? -x & (TW - 1) : (x + 1) & (TW - 1);
    if (head > count) head = count;
    v = store_from_tables<SX, true>(picture, cx, cy, 0, head, v, k, color);
    int32_t j = head;
    for (; count - j >= TW; j += TW) {
        uint8_t* const tile_column = picture + cx[SX * j];
#pragma GCC unroll 8
        for (int32_t i = 0; i < TW; ++i) {
            tile_column[SX * i + cy[static_cast<int32_t>(v >> FRACTION_BITS)]] = color;
            v = next(v, k);
        }
    }
    store_from_tables<SX, true>(picture, cx, cy, j, count, v, k, color);
}

// y moves every pixel; x moves by SX * m(j).
template <int SX>
__attribute__((noinline)) void store_y_major(uint8_t* const picture, int32_t x, int32_t y,
                                             int32_t count, fixed v, fixed k, uint8_t color) {
    const intptr_t* const cx = tables.column + x;
    const intptr_t* const cy = tables.row + y;
    // Pixels until y enters a tile at its top row.
    int32_t head = -y & (TH - 1);
    if (head > count) head = count;
    v = store_from_tables<SX, false>(picture, cx, cy, 0, head, v, k, color);
    int32_t j = head;
    for (; count - j >= TH; j += TH) {
        uint8_t* const tile_row = picture + cy[j];
#pragma GCC unroll 8
        for (int32_t i = 0; i < TH; ++i) {
            tile_row[TW * i + cx[SX * static_cast<int32_t>(v >> FRACTION_BITS)]] = color;
            v = next(v, k);
        }
    }
    store_from_tables<SX, false>(picture, cx, cy, j, count, v, k, color);
}

bool on_screen(int16_t x, int16_t y) {
    return static_cast<uint16_t>(x) < static_cast<uint16_t>(SCREEN_WIDTH) &&
           static_cast<uint16_t>(y) < static_cast<uint16_t>(SCREEN_HEIGHT);
}

#ifdef RASTER_X86
// Whether two names are the same.
bool same_name(const char* a, const char* b) {
    for (; *a != 0 && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
#endif

// The fastest path this processor has, unless QUADWEB_LINE_PATH names
// another one it has (read where there is more than one).
RasterPath path_at_start() {
#ifdef RASTER_X86
    if (const char* const asked = line_store_asked_path(); asked != nullptr) {
        for (const RasterPath p : RASTER_PATHS) {
            if (same_name(asked, raster_path_name(p)) && raster_path_available(p)) return p;
        }
    }
#endif
    return raster_best_path();
}

// One byte store a pixel; on every processor.
inline void store_scalar(uint8_t* picture, int32_t x, int32_t y, int32_t count, int32_t sx,
                         bool x_major, fixed v, fixed k, uint8_t color) {
    if (x_major) {
        if (sx > 0)
            store_x_major<1>(picture, x, y, count, v, k, color);
        else
            store_x_major<-1>(picture, x, y, count, v, k, color);
    } else {
        if (sx > 0)
            store_y_major<1>(picture, x, y, count, v, k, color);
        else
            store_y_major<-1>(picture, x, y, count, v, k, color);
    }
}

void store_line_scalar(uint8_t* picture, const LineStore& l, uint8_t color) {
    store_scalar(picture, l.x, l.y, l.count, l.sx, l.x_major, l.v, l.k, color);
}

// K = ceil(2^32 * dmin / dmaj), for dmaj > 0.
inline fixed slope(fixed dmin, fixed dmaj) {
    return ((dmin << FRACTION_BITS) + dmaj - 1) / dmaj;
}

// (On 64-bit processors, where the product is one instruction; wasm32 would
// call a runtime function for it.)
#if defined(__SIZEOF_INT128__) && UINTPTR_MAX > 0xFFFFFFFFu
__extension__ using product = unsigned __int128;

// The same K for a line on the screen (dmaj < 640) without a division:
// n / d for n = 2^32 * dmin + dmaj - 1 < 2^42 is the upper 64 bits of
// n * R(d), R(d) = ceil(2^64 / d) = 2^64 / d + e / d with e < d. The excess
// n * e / (d * 2^64) is below 2^52 / (d * 2^64) < 1 / d, less than what
// n / d's fraction (a multiple of 1 / d) lacks of the next integer, so the
// floor is exact. d = 1 (R would be 2^64) is n itself.
struct Reciprocals {
    uint64_t of[SCREEN_WIDTH];
};
constexpr Reciprocals make_reciprocals() {
    Reciprocals r{};
    for (int32_t d = 2; d < SCREEN_WIDTH; ++d) r.of[d] = UINT64_MAX / static_cast<uint64_t>(d) + 1;
    return r;
}
alignas(64) constexpr Reciprocals reciprocals = make_reciprocals();

inline fixed slope_on_screen(fixed dmin, fixed dmaj) {
    const fixed n = (dmin << FRACTION_BITS) + dmaj - 1;
    if (dmaj == 1) return n;
    return static_cast<fixed>((product{n} * reciprocals.of[dmaj]) >> 64);
}
#else
inline fixed slope_on_screen(fixed dmin, fixed dmaj) {
    return slope(dmin, dmaj);
}
#endif

template <LineStoreLoop STORE>
__attribute__((noinline)) void store_long(uint8_t* picture, int32_t x, int32_t y, int32_t count,
                                          int32_t sx, bool x_major, fixed v, fixed k,
                                          uint8_t color) {
    STORE(picture, LineStore{x, y, count, sx, x_major, v, k}, color);
}

// Stores a line's `count` pixels from (x, y), given its axis lengths
// (dmaj >= dmin >= 0), K, and its start error f0 in [0, 2*dmaj) as v0.
// Lines of fewer than LONG pixels are stored one pixel at a time whatever
// the path: setting up the eight lanes costs more than it saves on them.
template <LineStoreLoop STORE, int32_t LONG>
inline void store_line(uint8_t* picture, LineCounters& counters, int32_t x, int32_t y,
                       int32_t count, int32_t sx, bool x_major, fixed dmaj, fixed k, fixed v0,
                       uint8_t color) {
    counters.pixels += static_cast<uint64_t>(count);
    if (dmaj == 0) {  // a single pixel
        picture[tables.column[x] + tables.row[y]] = color;
        return;
    }
    // (The short lines' stores take the line in registers, and the long
    // ones' LineStore is built in a function of its own: built here, in
    // memory, it cost short lines up to a fifth of their speed.)
    if (STORE == store_line_scalar || count < LONG) {
        store_scalar(picture, x, y, count, sx, x_major, v0, k, color);
    } else {
        store_long<STORE>(picture, x, y, count, sx, x_major, v0, k, color);
    }
}

// A line's set-up and its pixels stored by STORE.
template <LineStoreLoop STORE, int32_t LONG>
void draw_line(uint8_t* picture, LineCounters& counters, int16_t x1, int16_t y1, int16_t x2,
               int16_t y2, uint8_t color) {
    ++counters.lines;
    if (on_screen(x1, y1) && on_screen(x2, y2)) {
        // The whole line is on the screen: nothing to clip, and the walk
        // starts at the upper end point with f0 = dmaj, so C = 2^31.
        const LineFromTop l = line_from_top(x1, y1, x2, y2);
        const fixed dmaj = static_cast<fixed>(l.dmaj);
        const fixed k = dmaj == 0 ? 0 : slope_on_screen(static_cast<fixed>(l.dmin), dmaj);
        store_line<STORE, LONG>(picture, counters, l.x1, l.y1, l.dmaj + 1, l.sx, l.x_major, dmaj, k,
                                fixed{1} << (FRACTION_BITS - 1), color);
        return;
    }
    LineWalk w;
    if (!clip_line(x1, y1, x2, y2, &w)) return;
    // The error walk's terms turned into the closed form.
    const fixed dmin = static_cast<fixed>(w.inc_straight / 2);
    const fixed dmaj = static_cast<fixed>((w.inc_straight - w.inc_diagonal) / 2);
    const fixed f0 = static_cast<fixed>(int64_t{w.error} - w.inc_diagonal);
    const fixed v0 = dmaj == 0 ? 0 : ((f0 << FRACTION_BITS) + 2 * dmaj - 1) / (2 * dmaj);
    const fixed k = dmaj == 0 ? 0 : slope(dmin, dmaj);
    store_line<STORE, LONG>(picture, counters, w.x, w.y, w.count, w.sx, w.x_major != 0, dmaj, k, v0,
                            color);
}

RasterLineDraw draw_of(RasterPath path) {
#ifdef RASTER_X86
    // Where the eight lanes start to pay, measured on lines of every length
    // (docs/performance.md).
    if (path == RasterPath::avx512) return draw_line<store_line_avx512, 24>;
    if (path == RasterPath::avx2) return draw_line<store_line_avx2, 40>;
#endif
    (void)path;
    return draw_line<store_line_scalar, 0>;
}

}  // namespace

// The scalar drawing from the very start (a constant), the chosen one from
// before main on.
RasterLineDraw raster_line_draw = draw_line<store_line_scalar, 0>;

namespace {

// Chosen once, before main, and then only read.
RasterPath current_path = [] {
    const RasterPath p = path_at_start();
    raster_line_draw = draw_of(p);
    return p;
}();

}  // namespace

const char* raster_path_name(RasterPath path) {
    switch (path) {
        case RasterPath::scalar: return "scalar";
        case RasterPath::avx2: return "avx2";
        case RasterPath::avx512: return "avx512";
    }
    return "?";
}

bool raster_path_available(RasterPath path) {
    switch (path) {
        case RasterPath::scalar: return true;
#ifdef RASTER_X86
        case RasterPath::avx2: return line_store_has_avx2();
        case RasterPath::avx512: return line_store_has_avx512();
#else
        case RasterPath::avx2:
        case RasterPath::avx512: return false;
#endif
    }
    return false;
}

RasterPath raster_best_path() {
#ifdef __i386__
    // In 32-bit mode the AVX-512 path is the slowest of the three and AVX2
    // the fastest (docs/performance.md): AVX-512 is used only when named.
    if (raster_path_available(RasterPath::avx2)) return RasterPath::avx2;
    return RasterPath::scalar;
#else
    if (raster_path_available(RasterPath::avx512)) return RasterPath::avx512;
    if (raster_path_available(RasterPath::avx2)) return RasterPath::avx2;
    return RasterPath::scalar;
#endif
}

RasterPath raster_path() {
    return current_path;
}

bool raster_use_path(RasterPath path) {
    if (!raster_path_available(path)) return false;
    current_path = path;
    raster_line_draw = draw_of(path);
    return true;
}
