// Graphics mode on Linux: a Display showing the in-memory framebuffer, which
// the lines are stored into. The display opened is handed to the run
// control, which shows the picture on it and reads its input until graphics
// mode ends.
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/graphics_platform.h"
#include "core/services.h"
#include "host/display/open_display.h"
#include "host/parallel_renderer.h"
#include "host/run_control.h"
#include "raster/framebuffer.h"

int16_t platform_graphics_enter() {
    run_prepare();
    std::string why;
    std::unique_ptr<Display> display =
        open_display(run_settings().display, run_display_request(), run_display_events(), &why);
    if (!display) {
        run_open_failed(why);
        return GRAPHICS_NOT_DETECTED;
    }
    framebuffer_clear(0);
    Display& shown = *display;
    run_begin(std::move(display));
    shown.present();
    return GRAPHICS_OK;
}

void platform_graphics_leave() {
    run_close_display();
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
