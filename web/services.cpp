// The ten operations in a web page, and the page's way into the animation.
//
// Lines are stored by the Linux build's own rasterizer (raster/) into its
// tiled picture of colour indices; once a display frame the page asks for
// quadweb_present, which turns that picture into 640 x 480 words in the
// byte order of a canvas's image data (R, G, B, A), ready for one
// putImageData. Keystrokes come from the page into the BIOS-like key
// buffer; the tick clock runs on the page's monotonic clock. A browser must
// not block, so the page drives the frame loop in slices through its
// stepped form; the sequence of service calls is the one run_animation
// makes.
//
// The module is a reactor: the page calls _initialize once, then the
// quadweb_* exports. It imports two functions and nothing from WASI.
#include "core/services.h"

#include "core/frame_limit.h"
#include "core/frame_loop.h"
#include "core/graphics_platform.h"
#include "core/key_buffer.h"
#include "core/keystroke.h"
#include "core/palette.h"
#include "core/random_control.h"
#include "core/screen.h"
#include "raster/framebuffer.h"

#define QUADWEB_IMPORT(name) __attribute__((import_module("quadweb"), import_name(#name)))
#define QUADWEB_EXPORT(name) extern "C" __attribute__((export_name(#name)))

// From the page: performance.now(), in milliseconds since the page started.
QUADWEB_IMPORT(now) double page_now();
// From the page: show `length` bytes of text at `text` and stop the run.
QUADWEB_IMPORT(fail) void page_fail(const char* text, int32_t length, int32_t status);

namespace {

constexpr double MS_PER_DAY = 86400000.0;

// Where the run stands, as the page reads it.
enum RunState : int32_t {
    RUN_IDLE = 0,        // not started
    RUN_ANIMATING = 1,   // frames go on
    RUN_KEY = 2,         // a keystroke ended it
    RUN_FRAME_LIMIT = 3  // it stopped at its frame limit
};

// The shown picture (RGBA words) and the same picture as colour indices,
// row after row, for a picture file.
alignas(16) uint32_t picture[SCREEN_PIXELS];
alignas(16) uint8_t indices[SCREEN_PIXELS];

constexpr struct Colours {
    uint32_t rgba[PALETTE_SIZE];
    constexpr Colours() : rgba{} {
        for (int i = 0; i < PALETTE_SIZE; ++i) rgba[i] = palette_rgba_bytes(i);
    }
} colours;

double start_ms = 0;
int64_t frame_limit = -1;  // frames to draw; < 0: until a key
uint64_t frames_drawn = 0;
int32_t run_seed = 0;
bool limit_reached = false;
RunState state = RUN_IDLE;
AnimationState animation;

}  // namespace

// Graphics mode: the picture, cleared to colour 0.
int16_t platform_graphics_enter() {
    framebuffer_clear(0);
    return GRAPHICS_OK;
}

// The picture stays on the page after the mode is left.
void platform_graphics_leave() {}

void platform_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    framebuffer_line(x1, y1, x2, y2, color);
}

// The page writes the text (it keeps the line breaks) and the run stops:
// the trap unwinds out of the module to the page's call, which reports it.
void platform_fail(const char* message, int status) {
    static char text[160];
    int32_t n = 0;
    text[n++] = '\n';
    for (const char* p = message; *p != '\0' && n < static_cast<int32_t>(sizeof text) - 2; ++p) {
        text[n++] = *p;
    }
    text[n++] = '\n';
    text[n++] = '\n';
    page_fail(text, n, status);
    __builtin_trap();
}

// Every key test is a frame boundary: the first comes before any frame, each
// later one after one more. A run at its frame limit reads as a keystroke.
uint16_t key_waiting() {
    if (limit_reached) return KEY_STOP;
    if (frame_limit_reached(frame_limit, frames_drawn)) {
        limit_reached = true;
        return KEY_STOP;
    }
    return key_buffer_peek();
}

// The loop reads only a keystroke that key_waiting has reported, so one is
// always there; an empty buffer (which nothing here leads to) reads as a stop
// rather than a wait that would hang the page.
uint16_t read_key() {
    if (limit_reached) return KEY_STOP;
    const uint16_t code = key_buffer_pop();
    return code != 0 ? code : KEY_STOP;
}

int32_t clock_ticks() {
    const double elapsed = page_now() - start_ms;
    const double ticks = elapsed > 0 ? elapsed * TICKS_PER_DAY / MS_PER_DAY : 0;
    return ticks < 2147483647.0 ? static_cast<int32_t>(ticks) : 2147483647;
}

// The picture's size in pixels, so that the page has it from here.
QUADWEB_EXPORT(quadweb_width) int32_t quadweb_width() {
    return SCREEN_WIDTH;
}
QUADWEB_EXPORT(quadweb_height) int32_t quadweb_height() {
    return SCREEN_HEIGHT;
}

// The picture as the page shows it: SCREEN_PIXELS words, R, G, B, A bytes
// each, as the last quadweb_present left it.
QUADWEB_EXPORT(quadweb_picture) uint32_t* quadweb_picture() {
    return picture;
}

// Turns the tiled picture into the shown one, row after row.
QUADWEB_EXPORT(quadweb_present) void quadweb_present() {
    framebuffer_copy_rows(indices);
    for (int32_t i = 0; i < SCREEN_PIXELS; ++i) picture[i] = colours.rgba[indices[i] & 15];
}

// The picture as colour indices 0..15, row after row, as the last
// quadweb_present left it.
QUADWEB_EXPORT(quadweb_indices) uint8_t* quadweb_indices() {
    return indices;
}

// The 16 colours as RGBA words, for a picture file's palette.
QUADWEB_EXPORT(quadweb_palette) const uint32_t* quadweb_palette() {
    return colours.rgba;
}

// Starts the run: `seed` 0..65535 fixes the generator's seed (< 0: from the
// clock, as on every platform), `frames` >= 0 stops it after that many
// frames. Enters graphics mode and sets up the figures, as the program entry
// does before its loop. Returns the run's state.
QUADWEB_EXPORT(quadweb_start) int32_t quadweb_start(int32_t seed, double frames) {
    if (state != RUN_IDLE) return state;
    start_ms = page_now();
    // A limit of some frames and a part stops after the next whole frame.
    frame_limit = frames < 0        ? -1
                  : frames < 9.0e18 ? static_cast<int64_t>(__builtin_ceil(frames))
                                    : INT64_MAX;
    // The clock's seed is the one the loop would read as it starts (the
    // ticks since now), fixed here so that the page can say which it was.
    run_seed = seed >= 0 ? seed & 0xFFFF : clock_ticks() & 0xFFFF;
    random_force_seed(run_seed);
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    graphics_result();  // the web's graphics mode always comes up
    animation_start(&animation);
    state = RUN_ANIMATING;
    return state;
}

// The seed the run's generator started from.
QUADWEB_EXPORT(quadweb_seed) int32_t quadweb_seed() {
    return run_seed;
}

// Draws at most `frames` frames, fewer when the run ends on the way (then
// graphics mode is left and the state says why). Returns the run's state.
QUADWEB_EXPORT(quadweb_run) int32_t quadweb_run(int32_t frames) {
    for (int32_t i = 0; i < frames && state == RUN_ANIMATING; ++i) {
        if (animation_step(&animation)) {
            frames_drawn += 1;
        } else {
            state = limit_reached ? RUN_FRAME_LIMIT : RUN_KEY;
            graphics_close();
        }
    }
    return state;
}

// The states the page tells apart, so that it need not spell them.
QUADWEB_EXPORT(quadweb_animating) int32_t quadweb_animating() {
    return RUN_ANIMATING;
}
QUADWEB_EXPORT(quadweb_frame_limit) int32_t quadweb_frame_limit() {
    return RUN_FRAME_LIMIT;
}

// Frames drawn so far.
QUADWEB_EXPORT(quadweb_frames) double quadweb_frames() {
    return static_cast<double>(frames_drawn);
}

// A keystroke from the page: scan code high, character low; 0 is dropped.
QUADWEB_EXPORT(quadweb_key) void quadweb_key(int32_t code) {
    key_buffer_push(static_cast<uint16_t>(code));
}

// The Escape key's code: what a tap on the page reads as.
QUADWEB_EXPORT(quadweb_key_escape) int32_t quadweb_key_escape() {
    return KEY_ESCAPE;
}

// The code of a key with no scan code or character of its own.
QUADWEB_EXPORT(quadweb_key_other) int32_t quadweb_key_other() {
    return KEY_OTHER;
}
