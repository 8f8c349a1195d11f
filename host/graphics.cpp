// Graphics mode on Linux: an open Display showing the in-memory framebuffer,
// which the lines are stored into.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/graphics_platform.h"
#include "core/services.h"
#include "host/display/open_display.h"
#include "host/graphics_display.h"
#include "host/parallel_renderer.h"
#include "host/run_boundary.h"
#include "host/run_control.h"
#include "raster/framebuffer.h"

namespace {

std::unique_ptr<Display> display;
std::string display_error;

// The display the settings ask for; when no graphical one opens, the
// terminal, if standard output is one.
std::unique_ptr<Display> open_display(DisplayKind kind, std::string* why) {
    DisplayEvents& events = run_display_events();
    std::unique_ptr<Display> d;
    switch (kind) {
        case DisplayKind::headless: return open_headless_display();
        case DisplayKind::terminal: return open_terminal_display(events, why);
        // A screensaver's window or nothing: the daemon owns the screen.
        case DisplayKind::foreign:
            return open_sdl_foreign_display(run_settings().window, events, why);
        case DisplayKind::fullscreen: d = open_sdl_display(true, events, why); break;
        case DisplayKind::window: d = open_sdl_display(false, events, why); break;
    }
    // Not when the opening was cut short: the run is ending anyway.
    if (!d && !events.ending() && isatty(STDOUT_FILENO) != 0) {
        std::string terminal_why;
        d = open_terminal_display(events, &terminal_why);
        if (!d) *why += "; terminal: " + terminal_why;
    }
    return d;
}

}  // namespace

Display* graphics_display() {
    return graphics_mode_active() ? display.get() : nullptr;
}

const char* graphics_display_error() {
    return display_error.c_str();
}

bool graphics_display_abandoned() {
    return sdl_display_abandoned();
}

int16_t platform_graphics_enter() {
    display_error.clear();
    run_prepare();
    display = open_display(run_settings().display, &display_error);
    if (!display) {
        run_open_failed();
        return GRAPHICS_NOT_DETECTED;
    }
    framebuffer_clear(0);
    run_reset();
    display->present();
    return GRAPHICS_OK;
}

void platform_graphics_leave() {
    parallel_end();
    display.reset();
}

void platform_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    if (parallel_recording) {
        parallel_store_line(x1, y1, x2, y2, color);
    } else {
        framebuffer_line(x1, y1, x2, y2, color);
    }
}

// As the graphics library of old did: the message between line breaks, on
// the error stream here.
void platform_fail(const char* message, int status) {
    char before[] = "\n";
    char after[] = "\n\n";
    iovec parts[3] = {{before, 1}, {const_cast<char*>(message), std::strlen(message)}, {after, 2}};
    ssize_t ignored = writev(STDERR_FILENO, parts, 3);
    (void)ignored;
    std::exit(status);
}
