/*
 * Opens a separate connection to the compositor, asks it once for its globals to learn whether a
 * seat is among them, and then keeps it open so that its descriptor shows the other end closing.
 * The check for SDL's own connection does not use this watch: it reads the error libwayland holds
 * for SDL's display.
 */
#include "host/display/sdl/wayland_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/display/sdl/peer_hang_up.h"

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

std::string named() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != '\0' ? name : "wayland-0";
}

}  // namespace

void wayland_watch_compositor(std::string* problem) {
    problem->clear();
    watch = wl_display_connect(nullptr);
    if (watch == nullptr) {
        *problem = "cannot connect to the compositor '" + named() + "'";
        return;
    }
    bool has_seat = false;
    wl_registry* registry = wl_display_get_registry(watch);
    wl_registry_add_listener(registry, &registry_listener, &has_seat);
    // The round trip runs on_global for the announced globals before it returns, so has_seat is
    // settled here. The registry goes next, before the local it points to.
    const int answered = wl_display_roundtrip(watch);
    wl_registry_destroy(registry);
    watch_fd.store(wl_display_get_fd(watch));
    // Tested before the seat: a connection that broke early also leaves has_seat false.
    if (answered < 0) {
        *problem = "the compositor '" + named() + "' ended the connection";
    } else if (!has_seat) {
        // SDL 2.26's driver takes a seat for granted and crashes without one.
        *problem = "the compositor '" + named() +
                   "' has no seat (no keyboard or pointer), which SDL's Wayland driver needs";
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
