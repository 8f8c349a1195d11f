// What the Linux services tell the run control, and ask of it, at the
// animation's frame boundaries and around a keystroke.
#pragma once

// Called by key_waiting at every frame boundary; returns true while the run
// has a stop pending (frame limit reached, signal caught, display lost).
bool run_frame_boundary();
// Called by read_key: hands out (and clears) a pending stop.
bool run_take_stop();
// Called by read_key while it waits for input; a signal makes a stop pending.
void run_wait_for_input();
// read_key has handed out a real keystroke.
void run_key_consumed();
// graphics_open, before it opens a display: the run is not ended yet and
// its display not lost.
void run_prepare();
// graphics_open could not open a display: when a signal or the display's
// loss cut the opening short, the run has ended that way (run_end says so).
void run_open_failed();
// graphics_open has opened a display and shown the cleared screen: the
// run's counters and pacing start from here.
void run_reset();
