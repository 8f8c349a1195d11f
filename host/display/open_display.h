// The display backends, a row each: which kind of display it opens and its
// opener. A new backend is one row here (and in open_display.cpp) and its
// sources in host/CMakeLists.txt.
#pragma once

#include <memory>
#include <string>

#include "host/display/display.h"

enum class DisplayKind {
    fullscreen,  // SDL window covering the desktop
    window,      // SDL window at a whole-number scale
    headless,    // no display and no keyboard
    terminal,    // the terminal on standard output, drawn with chafa
    foreign,     // an X11 window that another program (a screensaver) owns
};

// Opens the display of `kind`. When a window or the full screen cannot be
// had, the terminal is tried instead, if standard output is one (not when the
// opening was cut short: the run is ending anyway).
std::unique_ptr<Display> open_display(DisplayKind kind, const DisplayRequest& request,
                                      DisplayEvents& events, std::string* why);
