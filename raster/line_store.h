// Inside raster/: a line ready to be stored, and the store loops that the
// line drawing chooses between (framebuffer.cpp explains the arithmetic).
#pragma once

#include <stdint.h>

// `count` pixels from (x, y), all on the screen. Pixel j (0 = the first) is
// j steps along the major axis (x moves by sx a step when x_major, else y by
// +1) and m(j) = (v + k*j) >> 32 steps along the minor axis (y by +1 when
// x_major, else x by sx), in 32.32 fixed point; v < 2^32, so m(0) = 0.
struct LineStore {
    int32_t x;
    int32_t y;
    int32_t count;
    int32_t sx;
    bool x_major;
    uint64_t v;
    uint64_t k;
};

// Stores the pixels of `line` into a tiled picture as the byte `value`.
using LineStoreLoop = void (*)(uint8_t* picture, const LineStore& line, uint8_t value);

#if defined(__x86_64__) || defined(__i386__)
#define RASTER_X86 1
// line_store_x86.cpp; to be called only where the processor has them.
bool line_store_has_avx2();
bool line_store_has_avx512();
// The path QUADWEB_LINE_PATH names, or null.
const char* line_store_asked_path();
void store_line_avx2(uint8_t* picture, const LineStore& line, uint8_t value);
void store_line_avx512(uint8_t* picture, const LineStore& line, uint8_t value);
#endif
