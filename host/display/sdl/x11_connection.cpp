/*
 * Replaces Xlib's two process-wide error handlers, keeps a second connection to the server as a
 * watch on its end, and answers questions about the X connection and window that SDL holds. The
 * watch shares only an atomic descriptor between opening, checking and closing it. The window
 * functions get SDL's Display through SDL_GetWindowWMInfo and first make sure that the x11 driver
 * is in use.
 */
#include "host/display/sdl/x11_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <initializer_list>
#include <string>

#include "host/display/sdl/peer_hang_up.h"

namespace {

// Set before the handlers are installed, so that on_io_error finds it. Xlib's handler takes no
// argument of the caller's, hence a global.
void (*lost_callback)() = nullptr;
// The watch on the server: a connection of its own, never used after it
// was opened, whose descriptor shows the server's end closing.
std::atomic<int> watch_fd{-1};

int on_io_error(::Display*) {
    if (lost_callback != nullptr) lost_callback();
    return 0;  // not reached: the callback does not return
}

// Xlib ignores the value returned; returning at all is what lets the process go on after a failed
// request.
int on_protocol_error(::Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

void x11_install_handlers(void (*on_lost)()) {
    lost_callback = on_lost;
    XSetIOErrorHandler(on_io_error);
    XSetErrorHandler(on_protocol_error);
}

bool x11_watch_server() {
    ::Display* watch = XOpenDisplay(nullptr);
    // XOpenDisplay returns only after the server's setup reply, so a non-null Display means that
    // it answered.
    if (watch == nullptr) return false;
    // The Display is never closed (XCloseDisplay talks to the server, which
    // may be gone by then): x11_unwatch_server closes its descriptor alone.
    watch_fd.store(ConnectionNumber(watch));
    return true;
}

bool x11_server_gone(int wait_ms) {
    return peer_hung_up(watch_fd.load(), wait_ms);
}

void x11_unwatch_server() {
    // The exchange takes the descriptor and marks the watch closed in one step, so a second call
    // finds -1 and closes nothing.
    const int fd = watch_fd.exchange(-1);
    if (fd >= 0) close(fd);
}

bool x11_window_destroyed(const SDL_Event& event, SDL_Window* window) {
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return false;
    }
    // SDL passes on the raw X event only within an SDL_SYSWMEVENT, and the x11 member holds it
    // only for the X11 subsystem, hence the tests above.
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != DestroyNotify) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return false;
    }
    // DestroyNotify can concern another window of the same connection, so the ids are compared.
    return x.xdestroywindow.window == info.info.x11.window;
}

bool x11_has_direct_rendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return true;
    // Each name costs a round trip on SDL's connection; the first extension found ends the search.
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(info.info.x11.display, name, &opcode, &event, &error) != 0) return true;
    }
    return false;
}

int x11_connection_fd(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
        return -1;
    // The descriptor still belongs to SDL's Display: callers may poll it but must not close it or
    // read from it.
    return ConnectionNumber(info.info.x11.display);
}

const char* x11_visual_class_name(int visual_class) {
    static const char* const names[] = {"StaticGray",  "GrayScale", "StaticColor",
                                        "PseudoColor", "TrueColor", "DirectColor"};
    // X numbers the classes 0 to 5 in the order of this table: 3 gives PseudoColor, 6 or -1 gives
    // unknown.
    return visual_class >= 0 && visual_class < 6 ? names[visual_class] : "unknown";
}

std::string x11_screen_visual() {
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return "";
    const int screen = DefaultScreen(display);
    // Built before XCloseDisplay, which frees the visual that the name is read from.
    const std::string name = std::to_string(DefaultDepth(display, screen)) + "-bit " +
                             x11_visual_class_name(DefaultVisual(display, screen)->c_class);
    XCloseDisplay(display);
    return name;
}
