// The ten operations on a DOS PC with VGA: BIOS video mode 12h drawn
// straight into the planar graphics memory at A000h, the BIOS keyboard
// (INT 16h) and the BIOS tick count (INT 1Ah). The pixels of a line come from
// the same clip_line as on every other platform; only the store differs.
#include "core/services.h"

#include "core/frame_limit.h"
#include "core/graphics_platform.h"
#include "core/keystroke.h"
#include "core/line_walk.h"
#include "dos/bios.h"
#include "dos/bmp_file.h"
#include "dos/dos_host.h"

uint32_t dos_start_ticks;

namespace {

constexpr uint8_t VIDEO_MODE_VGA_640x480 = 0x12;
constexpr uint16_t BYTES_PER_ROW = SCREEN_WIDTH / 8;
constexpr uint16_t WORK_BUFFER_PARAGRAPHS = 4096 / 16;

// The graphics controller: an index port and its data port, written as one
// word (index low, value high).
constexpr uint16_t GC_PORT = 0x3CE;
constexpr uint8_t GC_SET_RESET = 0;
constexpr uint8_t GC_ENABLE_SET_RESET = 1;
constexpr uint8_t GC_DATA_ROTATE = 3;
constexpr uint8_t GC_READ_MAP = 4;
constexpr uint8_t GC_MODE = 5;
constexpr uint8_t GC_BIT_MASK = 8;

uint8_t previous_mode = 3;
uint16_t work_buffer_segment = 0;
uint8_t bit_mask = 0xFF;  // what the bit mask register holds now
uint8_t set_reset = 15;   // and the set/reset register: the colour being drawn

int64_t frame_limit = -1;
int64_t configured_frame_limit = -1;
uint64_t key_tests = 0;
bool stop_pending = false;
bool limit_reached = false;
bool midnight_seen = false;

void gc_write(uint8_t index, uint8_t value) {
    port_out16(GC_PORT, static_cast<uint16_t>(value << 8 | index));
}

// Lights the pixels of `mask` in the byte at `offset` in the set/reset colour.
inline void store(uint16_t offset, uint8_t mask) {
    if (mask != bit_mask) {
        bit_mask = mask;
        gc_write(GC_BIT_MASK, mask);
    }
    video_latch_store(offset);
}

// A line whose x moves every pixel: the pixels it lights in one byte of one
// row are gathered into one mask and stored together, so a flat stretch costs
// one store per byte (a whole byte where it covers one).
void draw_x_major(const LineWalk& w) {
    uint16_t offset = static_cast<uint16_t>(w.y * BYTES_PER_ROW + (w.x >> 3));
    uint8_t bit = static_cast<uint8_t>(0x80 >> (w.x & 7));
    uint8_t run = 0;
    int32_t e = w.error;
    for (int16_t n = w.count; n > 0; --n) {
        run |= bit;
        if (w.sx > 0) {
            bit = static_cast<uint8_t>(bit >> 1);
            if (bit == 0) {
                store(offset, run);
                run = 0;
                bit = 0x80;
                ++offset;
            }
        } else {
            bit = static_cast<uint8_t>(bit << 1);
            if (bit == 0) {
                store(offset, run);
                run = 0;
                bit = 0x01;
                --offset;
            }
        }
        if (e < 0) {
            e += w.inc_straight;
        } else {
            if (run != 0) store(offset, run);
            run = 0;
            offset = static_cast<uint16_t>(offset + BYTES_PER_ROW);
            e += w.inc_diagonal;
        }
    }
    if (run != 0) store(offset, run);
}

// A line whose y moves every pixel: one store a pixel; the bit mask is only
// written again when x moves.
void draw_y_major(const LineWalk& w) {
    uint16_t offset = static_cast<uint16_t>(w.y * BYTES_PER_ROW + (w.x >> 3));
    uint8_t bit = static_cast<uint8_t>(0x80 >> (w.x & 7));
    int32_t e = w.error;
    for (int16_t n = w.count; n > 0; --n) {
        store(offset, bit);
        offset = static_cast<uint16_t>(offset + BYTES_PER_ROW);
        if (e < 0) {
            e += w.inc_straight;
        } else {
            if (w.sx > 0) {
                bit = static_cast<uint8_t>(bit >> 1);
                if (bit == 0) {
                    bit = 0x80;
                    ++offset;
                }
            } else {
                bit = static_cast<uint8_t>(bit << 1);
                if (bit == 0) {
                    bit = 0x01;
                    --offset;
                }
            }
            e += w.inc_diagonal;
        }
    }
}

}  // namespace

void dos_set_frame_limit(int64_t frames) {
    configured_frame_limit = frames;
}

bool dos_frame_limit_reached() {
    return limit_reached;
}

int16_t platform_graphics_enter() {
    // The work buffer the graphics mode keeps for its whole run, from DOS.
    uint16_t segment = 0;
    if (!dos_call(0x48, WORK_BUFFER_PARAGRAPHS, 0, 0, 0, &segment)) return GRAPHICS_NO_MEMORY;
    work_buffer_segment = segment;
    previous_mode = bios_video_mode();
    // The mode set clears the screen and loads the default palette.
    bios_set_video_mode(VIDEO_MODE_VGA_640x480);
    // Write mode 0, pixels replaced, every plane from the set/reset colour.
    gc_write(GC_MODE, 0x00);
    gc_write(GC_DATA_ROTATE, 0x00);
    gc_write(GC_ENABLE_SET_RESET, 0x0F);
    gc_write(GC_SET_RESET, 15);
    set_reset = 15;
    gc_write(GC_BIT_MASK, 0xFF);
    bit_mask = 0xFF;

    frame_limit = configured_frame_limit;
    key_tests = 0;
    stop_pending = false;
    limit_reached = false;
    return GRAPHICS_OK;
}

void platform_graphics_leave() {
    // The graphics controller as the mode set left it, then the old mode.
    gc_write(GC_ENABLE_SET_RESET, 0x00);
    gc_write(GC_SET_RESET, 0x00);
    gc_write(GC_BIT_MASK, 0xFF);
    bios_set_video_mode(previous_mode);
    dos_free(work_buffer_segment);
    work_buffer_segment = 0;
}

void platform_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    LineWalk w;
    if (!clip_line(x1, y1, x2, y2, &w)) return;
    if (color != set_reset) {
        set_reset = color;
        gc_write(GC_SET_RESET, color);
    }
    video_segment_select();
    if (w.x_major) {
        draw_x_major(w);
    } else {
        draw_y_major(w);
    }
}

// Through DOS, the video mode left as it is.
void platform_fail(const char* message, int status) {
    dos_remove_output();
    dos_write_text("\r\n");
    dos_write_text(message);
    dos_write_text("\r\n\r\n");
    dos_exit(static_cast<uint8_t>(status));
}

uint16_t key_waiting() {
    // Every key test is a frame boundary: the first comes before any frame.
    if (!stop_pending && frame_limit_reached(frame_limit, key_tests++)) {
        stop_pending = true;
        limit_reached = true;
    }
    if (stop_pending) return KEY_STOP;
    uint16_t code = 0;
    if (!bios_key_peek(&code)) return 0;
    if (code == 0) {
        // Ctrl-Break leaves a code of 0, which reads like an empty buffer;
        // it is taken away so the keys behind it can still end the run.
        bios_key_read();
    }
    return code;
}

uint16_t read_key() {
    if (stop_pending) {
        stop_pending = false;
        return KEY_STOP;
    }
    return bios_key_read();
}

int32_t clock_ticks() {
    bool midnight = false;
    const uint32_t now = bios_ticks(&midnight);
    if (midnight) midnight_seen = true;
    int32_t ticks = static_cast<int32_t>(now - dos_start_ticks);
    if (midnight_seen) ticks += TICKS_PER_DAY;
    return ticks;
}

void dos_hold_picture() {
    bios_key_read();
}

// Once a run, so made small rather than fast: each plane's bit of a pixel
// goes into its nibble of the row, a plane at a time.
__attribute__((optimize("Os"))) bool vga_write_bmp(uint16_t handle) {
    if (!graphics_mode_active()) return false;
    static constexpr BmpHeader header = bmp_header();
    static uint8_t row[BMP_ROW_BYTES];
    if (!dos_write(handle, header.bytes, sizeof header.bytes)) return false;
    video_segment_select();
    bool ok = true;
    for (int16_t y = SCREEN_HEIGHT - 1; y >= 0 && ok; --y) {
        for (uint8_t& b : row) b = 0;
        const uint16_t start = static_cast<uint16_t>(y * BYTES_PER_ROW);
        for (uint8_t plane = 0; plane < 4; ++plane) {
            gc_write(GC_READ_MAP, plane);
            for (uint16_t x = 0; x < SCREEN_WIDTH; ++x) {
                if ((video_read(start + (x >> 3)) & (0x80 >> (x & 7))) != 0) {
                    row[x >> 1] = static_cast<uint8_t>(row[x >> 1] | ((x & 1) ? 1 : 0x10) << plane);
                }
            }
        }
        ok = dos_write(handle, row, BMP_ROW_BYTES);
    }
    gc_write(GC_READ_MAP, 0);
    return ok;
}

void dos_write_text(const char* text) {
    uint16_t size = 0;
    while (text[size] != '\0') ++size;
    dos_write(1, text, size);
}

bool dos_create(const char* path, uint16_t* handle) {
    return dos_call(0x3C, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path)), 0,
                    handle);
}

// Out of line: one call site fewer register sets for the loops that write.
__attribute__((noinline)) bool dos_write(uint16_t handle, const void* data, uint16_t size) {
    uint16_t written = 0;
    const bool ok = dos_call(0x40, handle, size,
                             static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)), 0, &written);
    return ok && written == size;
}

void dos_close(uint16_t handle) {
    dos_call(0x3E, handle, 0, 0, 0, nullptr);
}

namespace {

uint16_t output_handle = 0;
const char* output_path = nullptr;

}  // namespace

__attribute__((optimize("Os"))) void dos_set_output(uint16_t handle, const char* path) {
    output_handle = handle;
    output_path = path;
}

__attribute__((noinline, optimize("Os"))) void dos_remove_output() {
    if (output_path == nullptr) return;
    dos_close(output_handle);
    dos_call(0x41, 0, 0, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(output_path)), 0,
             nullptr);
    output_path = nullptr;
}
