#include "host/display/sdl/foreign_window.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/window_id.h"
#include "host/display/sdl/x11_connection.h"

namespace {

// All X work on the window happens on the SDL display's presenter thread; the
// state is atomic because Xlib calls the error handler from whichever thread
// reads the error.
std::atomic<uint32_t> watched{0};
std::atomic<bool> gone{false};
std::atomic<int> errors{0};
XErrorHandler previous_handler = nullptr;
::Display* sdl_connection = nullptr;

// A request about the window failed: its owner destroyed it under us. Every
// later error about it, whatever its code, has the same cause.
int on_x_error(::Display* display, XErrorEvent* error) {
    const uint32_t window = watched.load(std::memory_order_acquire);
    if (window != 0 && error->resourceid == window) {
        errors.fetch_add(1, std::memory_order_relaxed);
        if (error->error_code == BadWindow || error->error_code == BadDrawable ||
            gone.load(std::memory_order_acquire)) {
            gone.store(true, std::memory_order_release);
        }
        return 0;
    }
    if (gone.load(std::memory_order_acquire)) return 0;  // whatever still referred to it
    return previous_handler != nullptr ? previous_handler(display, error) : 0;
}

// Set while a window is looked up on a connection of our own.
std::atomic<int> probe_errors{0};
int on_probe_error(::Display*, XErrorEvent*) {
    probe_errors.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// XWayland 23 and later has an extension of its own, XWAYLAND, and names its
// outputs after the compositor's (Debian 13's 24.1); before, it had none and
// named its outputs XWAYLAND0, XWAYLAND1 ... (Debian 12's 22.1).
bool is_xwayland(::Display* display, Window root) {
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) != 0) return true;
    if (XRRQueryExtension(display, &event, &error) == 0) return false;
    XRRScreenResources* screen = XRRGetScreenResourcesCurrent(display, root);
    if (screen == nullptr) return false;
    bool found = false;
    for (int i = 0; i < screen->noutput && !found; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, screen, screen->outputs[i]);
        if (output == nullptr) continue;
        found = std::strncmp(output->name, "XWAYLAND", 8) == 0;
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(screen);
    return found;
}

std::string hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(id));
    return text;
}

}  // namespace

bool foreign_window_find(uint32_t window, uint32_t* found, bool* is_root, std::string* why,
                         bool* missing) {
    *missing = false;
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        *why = wayland != nullptr && *wayland != '\0'
                   ? "a Wayland desktop has no X11 windows to draw in as a screensaver (DISPLAY "
                     "is not set)"
                   : "no X display to find the window on (DISPLAY is not set)";
        return false;
    }
    ::Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        *why = std::string("cannot open the X display '") + name + "'";
        return false;
    }
    const Window target = window != 0 ? window : DefaultRootWindow(display);
    XWindowAttributes attributes;
    probe_errors.store(0, std::memory_order_relaxed);
    const XErrorHandler before = XSetErrorHandler(on_probe_error);
    const Status status = XGetWindowAttributes(display, target, &attributes);
    XSync(display, False);
    XSetErrorHandler(before);
    // The visual belongs to the connection: read before it closes.
    const bool found_it = status != 0 && probe_errors.load(std::memory_order_relaxed) == 0;
    const int visual_class =
        found_it && attributes.visual != nullptr ? attributes.visual->c_class : TrueColor;
    const bool xwayland = found_it && attributes.root == target && is_xwayland(display, target);
    XCloseDisplay(display);
    if (!found_it) {
        *missing = true;
        *why = "there is no X window " + hex(static_cast<uint32_t>(target)) + " on display '" +
               name + "'";
        return false;
    }
    if (attributes.c_class == InputOnly) {
        *why = "X window " + hex(static_cast<uint32_t>(target)) +
               " is input-only: nothing can be drawn in it";
        return false;
    }
    // Colours looked up in a palette would show other colours, or nothing:
    // the 16 colours need a true-colour window of 15 bits or more.
    if ((visual_class != TrueColor && visual_class != DirectColor) || attributes.depth < 15) {
        *why = "X window " + hex(static_cast<uint32_t>(target)) + " is " +
               std::to_string(attributes.depth) + "-bit " + x11_visual_class_name(visual_class) +
               ": the 16 colours need a true-colour window of 15 bits or more";
        return false;
    }
    // XWayland's root window is under the compositor's own windows, never
    // on the screen: drawn into, it would show nobody anything.
    if (xwayland) {
        *why = "the root window of XWayland is never shown on a Wayland desktop";
        return false;
    }
    *found = static_cast<uint32_t>(target);
    *is_root = attributes.root == target;
    return true;
}

void foreign_window_watch(uint32_t window) {
    gone.store(false, std::memory_order_release);
    errors.store(0, std::memory_order_relaxed);
    previous_handler = XSetErrorHandler(on_x_error);
    watched.store(window, std::memory_order_release);
}

bool foreign_window_select_events(SDL_Window* window, std::string* why) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        *why = "SDL has no X11 connection to the window";
        return false;
    }
    sdl_connection = info.info.x11.display;
    const Window w = info.info.x11.window;
    XWindowAttributes attributes;
    long mask = 0;
    if (XGetWindowAttributes(sdl_connection, w, &attributes) != 0)
        mask = attributes.your_event_mask;
    // Only one client may select button presses on a window, and the owner
    // reads the keys that end it: neither is ever selected here.
    mask = (mask | StructureNotifyMask | ExposureMask) &
           ~(KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
    XSelectInput(sdl_connection, w, mask);
    XSync(sdl_connection, False);
    return true;
}

int foreign_window_sync() {
    if (sdl_connection != nullptr) XSync(sdl_connection, False);
    return errors.exchange(0, std::memory_order_relaxed);
}

bool foreign_window_destroyed_by(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11) {
        return false;
    }
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != DestroyNotify ||
        x.xdestroywindow.window != watched.load(std::memory_order_acquire)) {
        return false;
    }
    gone.store(true, std::memory_order_release);
    return true;
}

bool foreign_window_named_by_daemon(uint32_t window) {
    const char* value = std::getenv("XSCREENSAVER_WINDOW");
    if (value == nullptr || *value == '\0') return false;
    uint32_t id = 0;
    return parse_window_id(value, &id) && id == window;
}

bool foreign_window_gone() {
    return gone.load(std::memory_order_acquire);
}
