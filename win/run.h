// The run around the animation on Windows, as the entries set it up and read
// it back: where it is shown, how many frames and how fast, fresh webs, how
// it ended, and holding the picture at the end. It all happens at the key
// tests, the animation's frame boundaries, on the one thread that draws.
#pragma once

#include <stdint.h>

#include "host/frame_observer.h"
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

enum class RunEnd {
    running,        // not ended yet
    key,            // a keystroke (or the window closing, or a saver's mouse) ended it
    frame_limit,    // the configured number of frames was drawn
    signal,         // Ctrl+C or Ctrl+Break (2), the console closing or the session ending (1)
    display_lost,   // the window went away (a preview's parent was closed)
    output_failed,  // a frame observer could not go on
    cycle,          // the web's time is up: start the next one
};

// Takes effect at the next graphics_open.
void run_configure(const RunSettings& settings);
const RunSettings& run_settings();

RunEnd run_end();
int run_caught_signal();  // 2 (Ctrl+C), 1 (console closed), or 0
uint64_t run_frames_drawn();

// Catches Ctrl+C, Ctrl+Break and the console's closing: the run then ends at
// the next key test as if a key had been pressed.
void run_install_console_handler();

// After the animation has returned with RunEnd::cycle: clears the screen and
// lets the next run_animation go on from here.
void run_start_next_cycle();

// Shows the picture and waits for a keystroke (or the window closing), then
// consumes it; a signal or the window's loss ends the wait too. Returns at
// once without a window.
void run_hold_picture();

// Nanoseconds from a fixed start, never backwards.
int64_t monotonic_ns();

// Why the window could not be opened, after graphics_open failed.
const char* run_window_error();

// The run's webs: the first from the seed random_force_seed gave or, as
// always, from the clock ticks since the start as the animation reads them;
// after each web whose time is up, a fresh one from the next seed. Returns
// the first web's seed.
uint16_t run_webs();
