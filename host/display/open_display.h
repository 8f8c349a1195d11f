// The display backends, one opener each. An opener returns the open display,
// or nullptr with the reason in *why.
#pragma once

#include <memory>
#include <string>

#include "host/display/display.h"

enum class DisplayKind {
    fullscreen,  // SDL window covering the desktop
    window,      // SDL window at a whole-number scale
    headless,    // no display and no keyboard
    terminal,    // the terminal on standard output, drawn with chafa
};

std::unique_ptr<Display> open_sdl_display(bool fullscreen, DisplayEvents& events, std::string* why);
std::unique_ptr<Display> open_headless_display();
std::unique_ptr<Display> open_terminal_display(DisplayEvents& events, std::string* why);
