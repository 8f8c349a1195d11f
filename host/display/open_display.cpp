#include "host/display/open_display.h"

#include <unistd.h>

// The openers, each defined by its backend.
std::unique_ptr<Display> open_sdl_fullscreen(const DisplayRequest&, DisplayEvents&, std::string*);
std::unique_ptr<Display> open_sdl_window(const DisplayRequest&, DisplayEvents&, std::string*);
// Draws into request.window, which another program owns: no keyboard; the
// window's destruction reads as Escape.
std::unique_ptr<Display> open_sdl_foreign(const DisplayRequest&, DisplayEvents&, std::string*);
std::unique_ptr<Display> open_headless(const DisplayRequest&, DisplayEvents&, std::string*);
std::unique_ptr<Display> open_terminal(const DisplayRequest&, DisplayEvents&, std::string*);

namespace {

struct Backend {
    DisplayKind kind;
    DisplayOpener open;
    bool terminal_instead;  // the terminal when it cannot be had
};

constexpr Backend BACKENDS[] = {
    {DisplayKind::fullscreen, open_sdl_fullscreen, true},
    {DisplayKind::window, open_sdl_window, true},
    {DisplayKind::headless, open_headless, false},
    {DisplayKind::terminal, open_terminal, false},
    // A screensaver's window or nothing: the daemon owns the screen.
    {DisplayKind::foreign, open_sdl_foreign, false},
};

}  // namespace

std::unique_ptr<Display> open_display(DisplayKind kind, const DisplayRequest& request,
                                      DisplayEvents& events, std::string* why) {
    for (const Backend& b : BACKENDS) {
        if (b.kind != kind) continue;
        std::unique_ptr<Display> d = b.open(request, events, why);
        if (!d && b.terminal_instead && !events.ending() && isatty(STDOUT_FILENO) != 0) {
            std::string terminal_why;
            d = open_terminal(request, events, &terminal_why);
            if (!d) *why += "; terminal: " + terminal_why;
        }
        return d;
    }
    *why = "no such display";
    return nullptr;
}
