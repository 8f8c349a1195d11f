// The run around the animation on Windows, as the entries set it up: where
// it is shown, how many frames and how fast, fresh webs, and Ctrl+C. It is
// the Windows platform of the run policy (program/run_policy.h: how the run
// ended, holding the picture at the end), on the one thread that draws.
#pragma once

#include <stdint.h>

#include "program/run_policy.h"  // how the run ended, the next web, holding the picture
#include "win/window.h"

// The frames, their pace and the webs' time (RunLimits), and where to show them.
struct RunSettings : RunLimits {
    Show show = Show::fullscreen;
    uintptr_t parent = 0;  // Show::preview: the window to draw in (an HWND)
};

// Takes effect at the next graphics_open.
void run_configure(const RunSettings& settings);
const RunSettings& run_settings();

// Catches Ctrl+C, Ctrl+Break and the console's closing: the run then ends at
// the next key test as if a key had been pressed.
void run_install_console_handler();

// Why the window could not be opened, after graphics_open failed.
const char* run_window_error();
