/*
 * Brings up SDL's video subsystem on a driver that puts the picture on a screen, and tells from
 * the environment alone whether x11 or wayland is a candidate. A non-empty SDL_VIDEODRIVER leaves
 * the choice to SDL, and the result is checked afterwards; otherwise the drivers are tried one by
 * one, and the first that starts wins. Success leaves the subsystem running for the caller to shut
 * down; failure leaves the reason in *why, which is written only then.
 */
#include "host/display/sdl/video_driver.h"

#include <SDL.h>
#include <unistd.h>

namespace {

// Standard input must be /dev/tty followed by digits alone: /dev/tty1 passes, while /dev/ttyS0,
// /dev/pts/0 and plain /dev/tty do not.
bool on_virtual_console() {
    const char* tty = ttyname(STDIN_FILENO);
    if (tty == nullptr) return false;
    const std::string name = tty;
    return name.rfind("/dev/tty", 0) == 0 && name.size() > 8 &&
           name.find_first_not_of("0123456789", 8) == std::string::npos;
}

// Whether SDL's driver `name` shows nothing anywhere: the picture would be
// drawn into memory, and the run wait for a key that cannot come.
bool shows_nothing(const char* name) {
    for (const char* blind : {"dummy", "offscreen", "evdev"}) {
        if (name != nullptr && SDL_strcasecmp(name, blind) == 0) return true;
    }
    return false;
}

}  // namespace

// An empty SDL_VIDEODRIVER counts as unset, the same rule video_driver_start follows.
bool video_driver_x11_wanted() {
    if (SDL_getenv("DISPLAY") == nullptr) return false;
    const char* forced = SDL_getenv("SDL_VIDEODRIVER");
    return forced == nullptr || *forced == '\0' || SDL_strcasecmp(forced, "x11") == 0;
}

bool video_driver_wayland_wanted() {
    if (SDL_getenv("WAYLAND_DISPLAY") == nullptr) return false;
    const char* forced = SDL_getenv("SDL_VIDEODRIVER");
    return forced == nullptr || *forced == '\0' || SDL_strcasecmp(forced, "wayland") == 0;
}

bool video_driver_start(const std::string& wayland_problem, std::string* why) {
    if (const char* forced = SDL_getenv("SDL_VIDEODRIVER"); forced != nullptr && *forced) {
        if (SDL_strcasecmp(forced, "wayland") == 0 && !wayland_problem.empty()) {
            *why = "wayland: " + wayland_problem;
            return false;
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            *why = SDL_GetError();
            return false;
        }
        // The driver SDL took (the variable may name several): one that
        // shows nothing is no display.
        const char* taken = SDL_GetCurrentVideoDriver();
        if (!shows_nothing(taken)) return true;
        *why = std::string("SDL_VIDEODRIVER=") + forced + " shows nothing (SDL's " + taken +
               " driver draws into memory); --headless draws without a display";
        // Undoes the successful start above, so that a refusal leaves no video running.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    std::string reasons;
    const bool on_wayland = SDL_getenv("WAYLAND_DISPLAY") != nullptr;
    // Index -1 stands for wayland ahead of SDL's own list; its later turn in that list is skipped,
    // so it is tried at most once.
    for (int i = on_wayland ? -1 : 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string name = i < 0 ? "wayland" : SDL_GetVideoDriver(i);
        if (shows_nothing(name.c_str())) continue;
        if (name == "x11" && SDL_getenv("DISPLAY") == nullptr) continue;
        if (name == "wayland" && (!on_wayland || i >= 0)) continue;
        if (name == "KMSDRM" && !on_virtual_console()) continue;
        // The known problem takes the place of an attempt, and the loop moves on: if x11 then
        // fails too, the text reads "wayland: ...; x11: ...".
        if (name == "wayland" && !wayland_problem.empty()) {
            reasons += (reasons.empty() ? "" : "; ") + name + ": " + wayland_problem;
            continue;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, name.c_str());
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
        reasons += (reasons.empty() ? "" : "; ") + name + ": " + SDL_GetError();
    }
    // Reasons can exist even here, as when KMSDRM was tried on a console and failed.
    if (SDL_getenv("DISPLAY") == nullptr && SDL_getenv("WAYLAND_DISPLAY") == nullptr) {
        *why = "no graphical display (DISPLAY and WAYLAND_DISPLAY are not set)" +
               (reasons.empty() ? "" : "; " + reasons);
    } else {
        *why = reasons;
    }
    return false;
}
