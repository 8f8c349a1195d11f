#include "host/display/sdl/x11_connection.h"

#include <X11/Xlib.h>

namespace {

void (*lost_callback)() = nullptr;

int on_io_error(::Display*) {
    if (lost_callback != nullptr) lost_callback();
    return 0;  // not reached: the callback does not return
}

}  // namespace

void on_x11_connection_lost(void (*on_lost)()) {
    lost_callback = on_lost;
    XSetIOErrorHandler(on_io_error);
}
