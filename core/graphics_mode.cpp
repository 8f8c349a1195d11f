// Graphics mode as the animation sees it, the same on every platform: the
// mode is entered once and left once, a result code is kept until it is read,
// lines are drawn in the current colour modulo 16, and drawing without the
// mode ends the program with its message and status 255.
#include "core/graphics_platform.h"
#include "core/services.h"

namespace {

bool active = false;
int16_t last_result = GRAPHICS_OK;
uint8_t drawing_color = 15;

[[noreturn]] void not_initialized() {
    platform_fail(GRAPHICS_FAILURE_MESSAGE, GRAPHICS_FAILURE_STATUS);
}

}  // namespace

bool graphics_mode_active() {
    return active;
}

void graphics_open(int16_t driver, int16_t mode, const char* path) {
    (void)path;  // the driver is built in: no file is looked for
    if (active) return;
    if (driver != GRAPHICS_DRIVER_VGA || mode != GRAPHICS_MODE_VGA_640x480) {
        last_result = GRAPHICS_NOT_DETECTED;
        return;
    }
    const int16_t result = platform_graphics_enter();
    if (result != GRAPHICS_OK) {
        last_result = result;
        return;
    }
    drawing_color = 15;
    active = true;
}

int16_t graphics_result() {
    const int16_t r = last_result;
    last_result = GRAPHICS_OK;
    return r;
}

void graphics_close() {
    if (!active) {
        last_result = GRAPHICS_NOT_INITIALIZED;
        return;
    }
    active = false;
    platform_graphics_leave();
}

void set_color(int16_t c) {
    if (!active) not_initialized();
    drawing_color = static_cast<uint8_t>(c & 15);
}

void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (!active) not_initialized();
    platform_store_line(x1, y1, x2, y2, drawing_color);
}
