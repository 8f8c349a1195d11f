// The store loops for x86 processors with AVX2 or AVX-512, eight pixels at
// a time. Built with the compiler's usual flags: each function carries its
// own instruction set as an attribute, and is only called once the
// processor has said it has it (line_store_has_*). Elsewhere this file is
// empty.
//
// The line is cut along its major axis at the tile boundaries into
// stretches of eight pixels, one a column (x major) or a row (y major) of
// one tile; the first and last stretch may have fewer. Eight pixels in a row
// move at most seven along the minor axis, so a stretch falls in the tile of
// its first pixel and, past it, in the next one along the minor axis. Every
// pixel's minor axis offset m(j) comes from the same 32.32 fixed point as
// the one-store-a-pixel loop's, computed for the stretch's eight pixels at
// once, the line's start folded in so that each lane's upper 32 bits are
// the pixel's minor coordinate itself; each is taken relative to the first
// of the two tiles (0..15, 8 and up in the second), spread over the 64 bytes of a tile so that each
// byte holds the offset of the pixel in its column (x major) or row (y major), and compared with a
// constant of each byte's own row (or column): the bytes that compare equal are the pixels to
// store. Lanes before the line's first pixel or after its last hold an offset no byte matches. The
// pixels, and the bytes stored, are those of the scalar loop exactly: nothing else in either tile
// is written (AVX-512 stores through a byte mask; AVX2 writes back what it read wherever the mask
// is clear).
#include "raster/line_store.h"

#ifdef RASTER_X86

#include <immintrin.h>

#include <cstdlib>

// GCC 12 takes the "undefined" source register its AVX-512 intrinsics pass
// for an unmasked result as a value used uninitialised (GCC bug 105593,
// fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "raster/framebuffer.h"

#define TARGET_AVX2 __attribute__((target("avx2")))
#define TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace {

constexpr int32_t TILE = FRAMEBUFFER_TILE_SIZE;
constexpr int32_t TILE_ROW = FRAMEBUFFER_TILES_ACROSS * TILE;
// What a lane outside the line holds instead of an offset.
constexpr int64_t NO_PIXEL = 0x40;

// A line cut into stretches, and where its pixels' minor coordinates come
// from: lane i of stretch n has the 32.32 position p + step * (8n + i), whose
// upper half is the minor coordinate (x major: y; y major: x). That is
// v + k*j with the start coordinate added for lines whose minor coordinate
// grows; for leftward steep lines, whose x falls, it is
// ((x + 1) * 2^32 - 1) - (v + k*j): with v + k*j = a*2^32 + b, that is
// (x - a)*2^32 + (2^32 - 1 - b), whose upper half is x - a exactly.
struct Stretches {
    int32_t head;   // lanes of the first stretch before the line's first pixel
    int32_t total;  // head + count
    int32_t count;  // stretches
    int32_t start;  // the line's first minor coordinate
    uint64_t p;     // lane 0 of stretch 0 (before the line when head > 0:
                    // those lanes wrap round and are never stored)
    uint64_t step;  // +k or -k
    int64_t major;  // stretch 0's tile column (x major) or tile row (y major) offset
};

template <bool X_MAJOR, int SX>
inline Stretches stretches_of(const LineStore& l) {
    Stretches s;
    if (X_MAJOR) {
        s.head = SX > 0 ? (l.x & 7) : 7 - (l.x & 7);
        s.start = l.y;
        s.major = int64_t{l.x >> 3} * TILE;
    } else {
        s.head = l.y & 7;
        s.start = l.x;
        s.major = int64_t{l.y >> 3} * TILE_ROW;
    }
    s.total = s.head + l.count;
    s.count = (s.total + 7) >> 3;
    const bool falls = !X_MAJOR && SX < 0;
    const uint64_t start = static_cast<uint64_t>(s.start) << 32;
    const uint64_t p = falls ? start + 0xFFFFFFFFu - l.v : start + l.v;
    s.step = falls ? uint64_t{0} - l.k : l.k;
    s.p = p - s.step * static_cast<uint64_t>(s.head);
    return s;
}

// Where a stretch whose first pixel has minor coordinate `first` stores:
// `base`, the minor coordinate of the first of its two tiles' first row (x
// major) or column (y major), which the lanes' coordinates are taken
// relative to; the first tile's offset in the picture given the stretch's
// major axis offset; and whether each tile is in the picture at all (the
// second is the next tile down for x major, the next one right for y
// major). A leftward steep line starts in the second tile.
template <bool X_MAJOR, int SX>
struct Place {
    int32_t base;
    int64_t tile;
    bool first_inside;
    bool second_inside;

    __attribute__((always_inline)) Place(int32_t first, int64_t major) {
        base = (first & ~7) - (!X_MAJOR && SX < 0 ? 8 : 0);
        tile = major + (X_MAJOR ? int64_t{base} * FRAMEBUFFER_TILES_ACROSS * 8 : int64_t{base} * 8);
        // Only these can lie outside: the first tile of a leftward steep
        // line, the second of the others.
        first_inside = X_MAJOR || SX > 0 || base >= 0;
        second_inside = (!X_MAJOR && SX < 0) || base + 8 < (X_MAJOR ? SCREEN_HEIGHT : SCREEN_WIDTH);
    }
};

// Byte b of a tile is row b / 8, column b % 8. The spread gives each byte
// its pixel's offset: from the lane of its column (x major; leftward lines
// run the columns from 7 down) or of its row (y major), that lane's low
// byte. The offset is compared with the byte's row (x major) or column (y
// major) for the first tile, and with that + 8 for the second.
struct TileBytes {
    alignas(64) uint8_t spread[64];
    alignas(64) uint8_t first[64];
    alignas(64) uint8_t second[64];
};

template <bool X_MAJOR, int SX>
constexpr TileBytes make_tile_bytes() {
    TileBytes t{};
    for (int32_t b = 0; b < 64; ++b) {
        const int32_t row = b / 8, column = b % 8;
        const int32_t lane = X_MAJOR ? (SX > 0 ? column : 7 - column) : row;
        t.spread[b] = static_cast<uint8_t>(8 * lane);
        t.first[b] = static_cast<uint8_t>(X_MAJOR ? row : column);
        t.second[b] = static_cast<uint8_t>(t.first[b] + 8);
    }
    return t;
}

template <bool X_MAJOR, int SX>
inline constexpr TileBytes tile_bytes = make_tile_bytes<X_MAJOR, SX>();

// The lanes [from, to) of eight.
inline uint32_t lanes(int32_t from, int32_t to) {
    return (0xFFu << from) & (0xFFu >> (8 - to));
}

// The address `offset` bytes from the picture's start. A tile the stretch
// does not touch may lie outside the picture (a row above the first, a
// column left of the first, or past the last); its address is only formed,
// never stored through.
inline uint8_t* at(uint8_t* picture, int64_t offset) {
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(picture) +
                                      static_cast<uintptr_t>(offset));
}

// Every stretch of a line, stored by `s`: the first (whose first pixel is
// the line's) and the last with only the lanes that hold the line's pixels,
// those in between whole. (A macro rather than a function, so that all of
// it is compiled for the instruction set of the function it is used in.)
#define EACH_STRETCH(st, s)                                                                \
    do {                                                                                   \
        const uint32_t last_lanes = 0xFFu >> (8 * (st).count - (st).total);                \
        if ((st).count == 1) {                                                             \
            (s).store((st).start, lanes((st).head, 8) & last_lanes);                       \
            break;                                                                         \
        }                                                                                  \
        (s).store((st).start, lanes((st).head, 8));                                        \
        for (int32_t n = 1; n < (st).count - 1; ++n) (s).store((s).first_of_next(), 0xFF); \
        (s).store((s).first_of_next(), last_lanes);                                        \
    } while (false)

// ---- AVX-512: one stretch is one register of eight 64-bit positions ----

template <bool X_MAJOR, int SX>
struct Avx512Line {
    uint8_t* picture;
    int64_t major;  // this stretch's tile column or row offset
    uint64_t p;     // this stretch's lane 0
    uint64_t step8;
    __m512i lanes_p;  // every lane's position
    __m512i lanes_step;
    __m512i spread, first, second, no_pixel, colour;

    TARGET_AVX512 __attribute__((always_inline)) int32_t first_of_next() const {
        return static_cast<int32_t>(p >> 32);
    }

    TARGET_AVX512 __attribute__((always_inline)) void store(int32_t first_pixel, uint32_t valid) {
        const Place<X_MAJOR, SX> at_tiles(first_pixel, major);
        const __m512i offset =
            _mm512_mask_sub_epi64(no_pixel, static_cast<__mmask8>(valid),
                                  _mm512_srli_epi64(lanes_p, 32), _mm512_set1_epi64(at_tiles.base));
        const __m512i bytes = _mm512_permutexvar_epi8(spread, offset);
        const int64_t next_tile = X_MAJOR ? TILE_ROW : TILE;
        _mm512_mask_storeu_epi8(at(picture, at_tiles.tile), _mm512_cmpeq_epi8_mask(bytes, first),
                                colour);
        _mm512_mask_storeu_epi8(at(picture, at_tiles.tile + next_tile),
                                _mm512_cmpeq_epi8_mask(bytes, second), colour);
        lanes_p = _mm512_add_epi64(lanes_p, lanes_step);
        p += step8;
        major += X_MAJOR ? SX * TILE : TILE_ROW;
    }
};

template <bool X_MAJOR, int SX>
TARGET_AVX512 void store_avx512(uint8_t* picture, const LineStore& line, uint8_t value) {
    const Stretches st = stretches_of<X_MAJOR, SX>(line);
    Avx512Line<X_MAJOR, SX> s;
    s.picture = picture;
    s.major = st.major;
    s.p = st.p;
    s.step8 = st.step * 8;
    // step * lane, step being +-k and k up to 2^32: k * lane in two halves.
    const __m512i iota = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const uint64_t k = line.k;
    __m512i k_lanes = _mm512_add_epi64(
        _mm512_mul_epu32(_mm512_set1_epi64(static_cast<int64_t>(k)), iota),
        _mm512_slli_epi64(_mm512_mul_epu32(_mm512_set1_epi64(static_cast<int64_t>(k >> 32)), iota),
                          32));
    const __m512i start = _mm512_set1_epi64(static_cast<int64_t>(st.p));
    s.lanes_p =
        !X_MAJOR && SX < 0 ? _mm512_sub_epi64(start, k_lanes) : _mm512_add_epi64(start, k_lanes);
    s.lanes_step = _mm512_set1_epi64(static_cast<int64_t>(s.step8));
    const TileBytes& t = tile_bytes<X_MAJOR, SX>;
    s.spread = _mm512_load_si512(t.spread);
    s.first = _mm512_load_si512(t.first);
    s.second = _mm512_load_si512(t.second);
    s.no_pixel = _mm512_set1_epi64(NO_PIXEL);
    s.colour = _mm512_set1_epi8(static_cast<char>(value));
    EACH_STRETCH(st, s);
}

// ---- AVX2: eight 32-bit offsets, a tile as two 32-byte halves ----

// x major: every row of a tile has the same pattern, a byte a column from
// its pixel's low byte (leftward lines from column 7 down), so the offsets
// gather into four bytes in each 128-bit half and then into every 64-bit
// lane. y major: each pixel's low byte fills its row's 8 bytes, rows 0..3 in
// one half tile and 4..7 in the other.
template <bool X_MAJOR, int SX>
struct Avx2Line {
    uint8_t* picture;
    int64_t major;  // this stretch's tile column or row offset
    uint64_t p;     // this stretch's lane 0
    uint64_t step8;
    __m256i lanes_a, lanes_b;  // the positions of pixels 0, 1, 4, 5 and 2, 3, 6, 7
    __m256i lanes_step;
    __m256i lane_pixel, no_pixel, colour, gather, rows_0, rows_1, columns, eight;
    // Where a stretch's tile lies outside the picture its stores go: nothing
    // of the line is in it, and what is read is written back.
    uint8_t* outside;

    TARGET_AVX2 __attribute__((always_inline)) int32_t first_of_next() const {
        return static_cast<int32_t>(p >> 32);
    }

    // Stores the colour where `mask` is set in the 32 bytes at q.
    TARGET_AVX2 __attribute__((always_inline)) void blend_store(uint8_t* q, __m256i mask) {
        __m256i* const v = reinterpret_cast<__m256i*>(q);
        _mm256_storeu_si256(v, _mm256_blendv_epi8(_mm256_loadu_si256(v), colour, mask));
    }

    TARGET_AVX2 __attribute__((always_inline)) void store(int32_t first_pixel, uint32_t valid) {
        const Place<X_MAJOR, SX> at_tiles(first_pixel, major);
        // Taking the upper halves of lanes_a and lanes_b into one register
        // puts pixels 0..3 in its low 128 bits and 4..7 in its high ones,
        // each in the order 0, 2, 1, 3 (lane_pixel).
        const __m256i c = _mm256_blend_epi32(_mm256_srli_epi64(lanes_a, 32), lanes_b, 0xAA);
        __m256i offset = _mm256_sub_epi32(c, _mm256_set1_epi32(at_tiles.base));
        if (valid != 0xFF) {
            const __m256i bit =
                _mm256_and_si256(_mm256_set1_epi32(static_cast<int32_t>(valid)),
                                 _mm256_sllv_epi32(_mm256_set1_epi32(1), lane_pixel));
            offset = _mm256_blendv_epi8(offset, no_pixel,
                                        _mm256_cmpeq_epi32(bit, _mm256_setzero_si256()));
        }
        const __m256i bytes = _mm256_shuffle_epi8(offset, gather);
        const int64_t next_tile = X_MAJOR ? TILE_ROW : TILE;
        uint8_t* const a = at_tiles.first_inside ? at(picture, at_tiles.tile) : outside;
        uint8_t* const b =
            at_tiles.second_inside ? at(picture, at_tiles.tile + next_tile) : outside;
        if (X_MAJOR) {
            const __m256i row = _mm256_permutevar8x32_epi32(
                bytes, SX > 0 ? _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4)
                              : _mm256_setr_epi32(4, 0, 4, 0, 4, 0, 4, 0));
            blend_store(a, _mm256_cmpeq_epi8(row, rows_0));
            blend_store(a + 32, _mm256_cmpeq_epi8(row, rows_1));
            blend_store(b, _mm256_cmpeq_epi8(row, _mm256_add_epi8(rows_0, eight)));
            blend_store(b + 32, _mm256_cmpeq_epi8(row, _mm256_add_epi8(rows_1, eight)));
        } else {
            const __m256i top =
                _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 0, 2, 2, 1, 1, 3, 3));
            const __m256i bottom =
                _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(4, 4, 6, 6, 5, 5, 7, 7));
            const __m256i columns_b = _mm256_add_epi8(columns, eight);
            blend_store(a, _mm256_cmpeq_epi8(top, columns));
            blend_store(a + 32, _mm256_cmpeq_epi8(bottom, columns));
            blend_store(b, _mm256_cmpeq_epi8(top, columns_b));
            blend_store(b + 32, _mm256_cmpeq_epi8(bottom, columns_b));
        }
        lanes_a = _mm256_add_epi64(lanes_a, lanes_step);
        lanes_b = _mm256_add_epi64(lanes_b, lanes_step);
        p += step8;
        major += X_MAJOR ? SX * TILE : TILE_ROW;
    }
};

// The positions step * a .. step * d as four 64-bit lanes, step = +-k.
template <bool FALLS>
TARGET_AVX2 inline __m256i times_step(uint64_t k, int a, int b, int c, int d) {
    const __m256i i = _mm256_setr_epi64x(a, b, c, d);
    const __m256i times_k = _mm256_add_epi64(
        _mm256_mul_epu32(_mm256_set1_epi64x(static_cast<int64_t>(k)), i),
        _mm256_slli_epi64(_mm256_mul_epu32(_mm256_set1_epi64x(static_cast<int64_t>(k >> 32)), i),
                          32));
    return FALLS ? _mm256_sub_epi64(_mm256_setzero_si256(), times_k) : times_k;
}

template <bool X_MAJOR, int SX>
TARGET_AVX2 void store_avx2(uint8_t* picture, const LineStore& line, uint8_t value) {
    const Stretches st = stretches_of<X_MAJOR, SX>(line);
    alignas(32) uint8_t outside[TILE];
    Avx2Line<X_MAJOR, SX> s;
    s.picture = picture;
    s.outside = outside;
    s.major = st.major;
    s.p = st.p;
    s.step8 = st.step * 8;
    constexpr bool FALLS = !X_MAJOR && SX < 0;
    const __m256i start = _mm256_set1_epi64x(static_cast<int64_t>(st.p));
    s.lanes_a = _mm256_add_epi64(start, times_step<FALLS>(line.k, 0, 1, 4, 5));
    s.lanes_b = _mm256_add_epi64(start, times_step<FALLS>(line.k, 2, 3, 6, 7));
    s.lanes_step = _mm256_set1_epi64x(static_cast<int64_t>(s.step8));
    s.lane_pixel = _mm256_setr_epi32(0, 2, 1, 3, 4, 6, 5, 7);
    s.no_pixel = _mm256_set1_epi32(NO_PIXEL);
    s.colour = _mm256_set1_epi8(static_cast<char>(value));
    s.gather =
        X_MAJOR
            ? (SX > 0
                   ? _mm256_setr_epi8(0, 8, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      0, 8, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
                   : _mm256_setr_epi8(12, 4, 8, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                      12, 4, 8, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))
            : _mm256_setr_epi8(0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 0, 0, 0, 0, 4, 4,
                               4, 4, 8, 8, 8, 8, 12, 12, 12, 12);
    // What each byte is compared with in the first tile (the second: + 8).
    s.rows_0 = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                                2, 3, 3, 3, 3, 3, 3, 3, 3);
    s.rows_1 = _mm256_add_epi8(s.rows_0, _mm256_set1_epi8(4));
    s.columns = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5,
                                 6, 7, 0, 1, 2, 3, 4, 5, 6, 7);
    s.eight = _mm256_set1_epi8(8);
    EACH_STRETCH(st, s);
}

}  // namespace

bool line_store_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool line_store_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
}

const char* line_store_asked_path() {
    return std::getenv("QUADWEB_LINE_PATH");
}

TARGET_AVX512 void store_line_avx512(uint8_t* picture, const LineStore& l, uint8_t value) {
    if (l.x_major) {
        if (l.sx > 0)
            store_avx512<true, 1>(picture, l, value);
        else
            store_avx512<true, -1>(picture, l, value);
    } else {
        if (l.sx > 0)
            store_avx512<false, 1>(picture, l, value);
        else
            store_avx512<false, -1>(picture, l, value);
    }
}

TARGET_AVX2 void store_line_avx2(uint8_t* picture, const LineStore& l, uint8_t value) {
    if (l.x_major) {
        if (l.sx > 0)
            store_avx2<true, 1>(picture, l, value);
        else
            store_avx2<true, -1>(picture, l, value);
    } else {
        if (l.sx > 0)
            store_avx2<false, 1>(picture, l, value);
        else
            store_avx2<false, -1>(picture, l, value);
    }
}

#endif
