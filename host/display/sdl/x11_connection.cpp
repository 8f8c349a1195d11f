#include "host/display/sdl/x11_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <initializer_list>

namespace {

void (*lost_callback)() = nullptr;

int on_io_error(::Display*) {
    if (lost_callback != nullptr) lost_callback();
    return 0;  // not reached: the callback does not return
}

}  // namespace

bool x11_has_direct_rendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(info.info.x11.display, name, &opcode, &event, &error) != 0) return true;
    }
    return false;
}

void on_x11_connection_lost(void (*on_lost)()) {
    lost_callback = on_lost;
    XSetIOErrorHandler(on_io_error);
}
