// The display backends, one opener each. An opener returns the open display,
// or nullptr with the reason in *why.
#pragma once

#include <stdint.h>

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

std::unique_ptr<Display> open_sdl_display(bool fullscreen, DisplayEvents& events, std::string* why);
// Draws into the X11 window `window` (0: the root window), which another
// program owns: no keyboard; the window's destruction reads as Escape.
std::unique_ptr<Display> open_sdl_foreign_display(uint32_t window, DisplayEvents& events,
                                                  std::string* why);
// Whether an SDL display had to be left to its presenter thread, stuck with a
// server that stopped answering: the process should then end with _exit, as
// exit's handlers might wait on the display libraries.
bool sdl_display_abandoned();
std::unique_ptr<Display> open_headless_display();
std::unique_ptr<Display> open_terminal_display(DisplayEvents& events, std::string* why);
