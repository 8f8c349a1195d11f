// The run around the animation on Windows, as the entries set it up and read
// it back: where it is shown, how many frames and how fast, fresh webs, how
// it ended, and holding the picture at the end. It all happens at the key
// tests, the animation's frame boundaries, on the one thread that draws.
#pragma once

#include <stdint.h>

#include "program/frame_observer.h"
#include "program/run_end.h"  // how the run ended, and the next web
#include "win/window.h"

struct RunSettings {
    Show show = Show::fullscreen;
    uintptr_t parent = 0;      // Show::preview: the window to draw in (an HWND)
    int64_t frame_limit = -1;  // frames to draw before the run stops; < 0: no limit
    int32_t fps = 0;           // frames a second at most; 0: unpaced
    // A fresh web (the run ends its animation with RunEnd::cycle) every this
    // many seconds or frames; 0: never.
    int32_t cycle_seconds = 0;
    int64_t cycle_frames = 0;
};

// Takes effect at the next graphics_open.
void run_configure(const RunSettings& settings);
const RunSettings& run_settings();

// Catches Ctrl+C, Ctrl+Break and the console's closing: the run then ends at
// the next key test as if a key had been pressed.
void run_install_console_handler();

// Shows the picture and waits for a keystroke (or the window closing), then
// consumes it; a signal or the window's loss ends the wait too. Returns at
// once without a window.
void run_hold_picture();

// Nanoseconds from a fixed start, never backwards.
int64_t monotonic_ns();

// Why the window could not be opened, after graphics_open failed.
const char* run_window_error();
