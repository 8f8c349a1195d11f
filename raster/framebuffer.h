// The 640 x 480 picture in memory, one byte (a colour index 0..15) a pixel,
// and the line drawing that stores into it.
//
// The picture is kept in tiles of 8 x 8 pixels, one 64-byte cache line each,
// the tiles row after row (80 across, 60 down), each tile's pixels row after
// row. A steep line then moves to another cache line every eight pixels
// rather than at every pixel, which is what limits how fast lines are stored.
// Nothing outside this file sees that layout: readers take the picture row
// after row through framebuffer_copy_rows or one pixel at a time through
// framebuffer_pixel.
#pragma once

#include <stdint.h>

#include "core/line_walk.h"
#include "core/screen.h"

constexpr int32_t FRAMEBUFFER_SIZE = SCREEN_PIXELS;

constexpr int32_t FRAMEBUFFER_TILE_WIDTH = 8;
constexpr int32_t FRAMEBUFFER_TILE_HEIGHT = 8;
constexpr int32_t FRAMEBUFFER_TILE_SIZE = FRAMEBUFFER_TILE_WIDTH * FRAMEBUFFER_TILE_HEIGHT;
constexpr int32_t FRAMEBUFFER_TILES_ACROSS = SCREEN_WIDTH / FRAMEBUFFER_TILE_WIDTH;

// Where pixel (x, y), on the screen, lies in the tiled picture.
constexpr int32_t framebuffer_offset(int32_t x, int32_t y) {
    return ((y / FRAMEBUFFER_TILE_HEIGHT) * FRAMEBUFFER_TILES_ACROSS + x / FRAMEBUFFER_TILE_WIDTH) *
               FRAMEBUFFER_TILE_SIZE +
           (y % FRAMEBUFFER_TILE_HEIGHT) * FRAMEBUFFER_TILE_WIDTH + x % FRAMEBUFFER_TILE_WIDTH;
}

// Lines asked for, and pixels stored (a pixel lit twice counts twice). One
// addition per line keeps them, nothing per pixel.
struct LineCounters {
    uint64_t lines;
    uint64_t pixels;
};
// What framebuffer_line has drawn since the program started.
extern LineCounters framebuffer_counters;

// Fills the whole picture with one colour.
void framebuffer_clear(uint8_t color);

// The colour of pixel (x, y), which must be on the screen.
uint8_t framebuffer_pixel(int32_t x, int32_t y);

// Copies the picture into out[FRAMEBUFFER_SIZE], row after row, each row
// SCREEN_WIDTH pixels from the left: the form every display and file takes.
void framebuffer_copy_rows(uint8_t* out);

// The drawing of the path chosen (below), and the framebuffer's tiles: read
// by the two line functions that follow, which callers then reach with one
// indirect call a line and no call in between. Set only by raster_use_path.
using RasterLineDraw = void (*)(uint8_t* tiles, LineCounters& counters, int16_t x1, int16_t y1,
                                int16_t x2, int16_t y2, uint8_t value);
extern RasterLineDraw raster_line_draw;
extern uint8_t* framebuffer_tiles;

// Lights the pixels of the line from (x1, y1) to (x2, y2) that lie on the
// screen, in colour `color`. Any int16 end points are accepted.
inline void framebuffer_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    raster_line_draw(framebuffer_tiles, framebuffer_counters, x1, y1, x2, y2, color);
}

// The same drawing into another picture of FRAMEBUFFER_SIZE bytes in the same
// tiled layout, counted in `counters`: exactly the pixels framebuffer_line
// lights, each set to the byte `value`.
inline void raster_line(uint8_t* tiles, LineCounters& counters, int16_t x1, int16_t y1, int16_t x2,
                        int16_t y2, uint8_t value) {
    raster_line_draw(tiles, counters, x1, y1, x2, y2, value);
}

// The ways of storing a line's pixels. Every one lights exactly the same
// pixels; they differ in the instructions they need:
//   scalar  one byte store a pixel, on any processor;
//   avx2    eight pixels at a time as two 32-byte halves of a tile (x86 with
//           AVX2);
//   avx512  eight pixels at a time as masked 64-byte stores into whole tiles
//           (x86 with AVX-512 BW and VBMI).
// The fastest one this processor has is chosen once, when the program
// starts (in 32-bit mode, i386, AVX2's or else the scalar one: AVX-512 is
// the slowest there); the environment variable QUADWEB_LINE_PATH (scalar, avx2, avx512)
// names another one for tests and timing, and is passed over when this
// processor does not have it.
enum class RasterPath { scalar, avx2, avx512 };
inline constexpr RasterPath RASTER_PATHS[] = {RasterPath::scalar, RasterPath::avx2,
                                              RasterPath::avx512};

// "scalar", "avx2" or "avx512".
const char* raster_path_name(RasterPath path);
// Whether this processor, and this build, can draw the path.
bool raster_path_available(RasterPath path);
// The path lines are drawn with now.
RasterPath raster_path();
// The fastest path this processor has.
RasterPath raster_best_path();
// Draws from now on with `path` and returns true, or returns false and
// changes nothing when it is not available. Not to be called while another
// thread draws.
bool raster_use_path(RasterPath path);

// A marked picture is a private picture in the tiled layout whose bytes are 0
// where nothing was stored and RASTER_MARK | colour where a line was: colour
// 0 is still told apart from a pixel nobody wrote.
constexpr uint8_t RASTER_MARK = 0x10;

// Lays a marked picture over the framebuffer: each marked pixel's colour
// replaces the framebuffer's, the others leave it as it was. The marked
// picture is left all 0, ready to draw into again.
void framebuffer_lay_over(uint8_t* marked);

// Lays marked picture `marked` over marked picture `onto` the same way: each
// marked pixel's byte replaces onto's, the others leave it as it was; then
// `marked` is all 0. Laying `onto` over a picture afterwards leaves what
// laying the two over it in turn, `onto` first, leaves.
void raster_marked_over(uint8_t* onto, uint8_t* marked);
