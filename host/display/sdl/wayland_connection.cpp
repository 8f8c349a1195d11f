#include "host/display/sdl/wayland_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <stdarg.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/time_units.h"
#include "host/display/sdl/peer_hang_up.h"
#include "host/display/sdl/server_probe.h"
#include "program/monotonic_clock.h"

namespace {

// The watch: a connection of its own, which only ever listed the globals.
wl_display* watch = nullptr;
// -1 means nothing is watched. Kept beside the wl_display so that wayland_compositor_gone needs
// only one atomic load.
std::atomic<int> watch_fd{-1};

void on_global(void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
    if (std::strcmp(interface, "wl_seat") == 0) *static_cast<bool*>(data) = true;
}

// libwayland needs a function for every event of a listener, even one of no interest here.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

void quiet_log(const char*, va_list) {}

// "1.5 s", "3 s".
std::string seconds_text(int64_t ns) {
    char text[32];
    const int64_t tenths = (ns + NS_PER_SECOND / 20) / (NS_PER_SECOND / 10);
    if (tenths % 10 == 0) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(tenths / 10));
    } else {
        std::snprintf(text, sizeof text, "%lld.%lld s", static_cast<long long>(tenths / 10),
                      static_cast<long long>(tenths % 10));
    }
    return text;
}

std::string named() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != '\0' ? name : "wayland-0";
}

}  // namespace

void wayland_watch_compositor(int64_t wait_ns, int cancel_fd, std::string* problem) {
    problem->clear();
    const int64_t deadline_ns = monotonic_ns() + wait_ns;
    // libwayland's own messages ("error: XDG_RUNTIME_DIR is invalid ...")
    // would come before the program's line, which says the same: none of
    // them reach stderr, from this connection or SDL's.
    wl_log_set_handler_client(quiet_log);
    // A name that is not a path is a socket in XDG_RUNTIME_DIR, which must
    // be an absolute path.
    const std::string name = named();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (runtime == nullptr || runtime[0] != '/')) {
        *problem = std::string("the compositor '") + name + "' cannot be found: XDG_RUNTIME_DIR, " +
                   "where its socket is, is " + (runtime == nullptr ? "not set" : "not a path");
        return;
    }
    // A compositor that takes the connection but never answers is given up
    // on by the deadline, as one that is not there: libwayland's own first
    // round trip would wait for ever.
    switch (server_probe_wayland(deadline_ns, cancel_fd)) {
        case ProbeResult::answered: break;
        case ProbeResult::unreachable:
            *problem = "cannot connect to the compositor '" + name + "'";
            return;
        case ProbeResult::silent:
            *problem =
                "the compositor '" + name + "' did not answer within " + seconds_text(wait_ns);
            return;
        case ProbeResult::cancelled: *problem = "the run was ended"; return;
    }
    watch = wl_display_connect(nullptr);
    if (watch == nullptr) {
        *problem = "cannot connect to the compositor '" + name + "'";
        return;
    }
    bool has_seat = false;
    wl_registry* registry = wl_display_get_registry(watch);
    wl_registry_add_listener(registry, &registry_listener, &has_seat);
    const int answered = wl_display_roundtrip(watch);
    wl_registry_destroy(registry);
    if (answered < 0) {
        *problem = "the compositor '" + name + "' ended the connection";
    } else if (!has_seat) {
        // SDL 2.26's driver takes a seat for granted and crashes without one.
        *problem = "the compositor '" + name +
                   "' has no seat (no keyboard or pointer), which SDL's Wayland driver needs";
    }
    // Watched only where the window will be the compositor's: one that SDL
    // does not use (the window is then an X one) is not the display, and
    // its end is not the display's.
    if (problem->empty()) {
        watch_fd.store(wl_display_get_fd(watch));
    } else {
        wl_display_disconnect(watch);
        watch = nullptr;
    }
}

bool wayland_compositor_gone(int wait_ms) {
    return peer_hung_up(watch_fd.load(), wait_ms);
}

void wayland_unwatch_compositor() {
    // Withdrawn before the disconnect closes the descriptor, so that a later check does not poll a
    // closed or reused number.
    watch_fd.store(-1);
    if (watch != nullptr) wl_display_disconnect(watch);
    watch = nullptr;
}

bool wayland_connection_failed(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version the caller was built with and fails if it is not
    // filled in.
    SDL_VERSION(&info.version);
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
        info.subsystem != SDL_SYSWM_WAYLAND) {
        return false;
    }
    return wl_display_get_error(info.info.wl.display) != 0;
}
