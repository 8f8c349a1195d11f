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
// graphics_open resets the run's counters and pacing.
void run_reset();
