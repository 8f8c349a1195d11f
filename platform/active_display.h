// Shared between the Linux service files: the display that graphics mode has
// open (nullptr outside graphics mode) and the run's pacing hooks.
#pragma once

#include "platform/display.h"
#include "platform/host.h"

Display* active_display();

// What host_configure last set.
const RunSettings& run_settings();

// Called by key_waiting at every frame boundary; returns true while the run
// has a stop pending (frame limit reached or signal caught).
bool run_frame_boundary();
// Called by read_key: hands out (and clears) a pending stop.
bool run_take_stop();
// Called by read_key while it waits for input; a signal makes a stop pending.
void run_wait_for_input();
// read_key has handed out a real keystroke.
void run_key_consumed();
// graphics_open resets the run's counters and pacing.
void run_reset();
// Ends the run as if signal signo had been caught (a display that sees
// Ctrl-C as input, not as a signal).
void run_signal(int signo);
