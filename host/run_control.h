// The run around the animation on Linux, as the entry sets it up: which
// display to open, how many frames to draw, how fast and on how many
// threads, and the signals that end a run. It is the Linux platform of the
// run policy (program/run_policy.h: how the run ended, holding the picture
// at the end). Graphics mode hands it the display it opened.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "host/display/display.h"
#include "host/display/open_display.h"
#include "program/run_policy.h"  // how the run ended, the next web, holding the picture

// The frames, their pace and the webs' time (RunLimits), and Linux's own.
struct RunSettings : RunLimits {
    DisplayKind display = DisplayKind::fullscreen;
    int32_t threads = 1;  // threads that draw an unpaced run (paced runs draw on one)
    uint32_t window = 0;  // DisplayKind::foreign: the X11 window; 0: the root window
    // The first web's seed when it is known before the run (given or drawn
    // at random); < 0: from the clock.
    int32_t seed = -1;
    bool seed_drawn = false;  // drawn at random: a display shows it
};

// Takes effect at the next graphics_open.
void run_configure(const RunSettings& settings);
const RunSettings& run_settings();

// Why the last graphics_open could not open a display ("" when it could).
const std::string& run_display_error();
// Whether a display was left to a thread of its own, stuck with a server
// that stopped answering: the process must then end with _exit, as exit's
// handlers might wait on the display libraries.
bool run_display_left_behind();

// Catches SIGINT, SIGTERM and SIGHUP: the run then ends at the next key test
// as if a key had been pressed. One that was ignored when the program
// started (nohup, a script's background job) stays ignored.
void run_install_signal_handlers();

// Ends the process as a run on a lost display ends: "quadweb: lost the
// display" on stderr, every process-end cleanup (host/process_end.h: no
// temporary file is left, the terminal is given back), status 1. Safe in a
// signal handler; what stdio holds is not flushed.
[[noreturn]] void run_end_lost_display();

// Graphics mode (host/graphics.cpp), as it opens and closes the display.
// The request and the events a display is opened with.
DisplayRequest run_display_request();
DisplayEvents& run_display_events();
// Before a display is opened: the run is not ended yet and its display not
// lost.
void run_prepare();
// No display could be opened, for `why`: when a signal or the display's loss
// cut the opening short, the run has ended that way (run_end says so).
void run_open_failed(const std::string& why);
// The display is open, showing the cleared screen: the run's counters and
// pacing start from here, and it is shown on and read from `display` until
// run_close_display.
void run_begin(std::unique_ptr<Display> display);
// Graphics mode ends: drawing on several threads ends and the display closes.
void run_close_display();
