// The display services on Linux: graphics mode is an open Display showing the
// in-memory framebuffer; drawing stores into the framebuffer.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/active_display.h"
#include "platform/framebuffer.h"
#include "platform/host.h"
#include "platform/services.h"

namespace {

std::unique_ptr<Display> display;
std::string display_error;
bool graphics_active = false;
int16_t last_result = GRAPHICS_OK;
uint8_t drawing_color = 15;

// Drawing without graphics mode ends the process, as the graphics library of
// old did: its message between line breaks on the error stream, status 255.
[[noreturn]] void not_initialized() {
    static const char text[] = "\n" GRAPHICS_FAILURE_MESSAGE "\n\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    std::exit(GRAPHICS_FAILURE_STATUS);
}

}  // namespace

Display* active_display() {
    return graphics_active ? display.get() : nullptr;
}

const char* host_display_error() {
    return display_error.c_str();
}

void graphics_open(int16_t driver, int16_t mode, const char* path) {
    (void)path;  // the driver is built in: no file is looked for
    if (graphics_active) return;
    if (driver != GRAPHICS_DRIVER_VGA || mode != GRAPHICS_MODE_VGA_640x480) {
        last_result = GRAPHICS_NOT_DETECTED;
        display_error = "only VGA 640 x 480 in 16 colours is offered";
        return;
    }
    display_error.clear();
    switch (run_settings().display) {
        case DisplayKind::headless: display = open_headless_display(); break;
        case DisplayKind::fullscreen: display = open_sdl_display(true, &display_error); break;
        case DisplayKind::window: display = open_sdl_display(false, &display_error); break;
        case DisplayKind::terminal: display = open_terminal_display(&display_error); break;
    }
    // No graphical display: the terminal, when standard output is one.
    if (!display && run_settings().display != DisplayKind::headless &&
        run_settings().display != DisplayKind::terminal && isatty(STDOUT_FILENO) != 0) {
        std::string why;
        display = open_terminal_display(&why);
        if (!display) display_error += "; terminal: " + why;
    }
    if (!display) {
        last_result = GRAPHICS_NOT_DETECTED;
        return;
    }
    framebuffer_clear(0);
    drawing_color = 15;
    run_reset();
    graphics_active = true;
    display->present();
}

int16_t graphics_result() {
    const int16_t r = last_result;
    last_result = GRAPHICS_OK;
    return r;
}

void graphics_close() {
    if (!graphics_active) {
        last_result = GRAPHICS_NOT_INITIALIZED;
        return;
    }
    graphics_active = false;
    display.reset();
}

void set_color(int16_t c) {
    if (!graphics_active) not_initialized();
    drawing_color = static_cast<uint8_t>(c & 15);
}

void draw_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (!graphics_active) not_initialized();
    framebuffer_line(x1, y1, x2, y2, drawing_color);
}
