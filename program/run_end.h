// How a run ended, as each platform's run control tells its entry
// (host/run_control.h on Linux, win/run.h on Windows implement these), so
// that the steps both entries share (app/run_steps.h) read it the same way.
#pragma once

#include <stdint.h>

enum class RunEnd {
    running,       // not ended yet
    key,           // a keystroke (or the window closing, or a saver's mouse) ended it
    frame_limit,   // the configured number of frames was drawn
    signal,        // a signal: SIGINT, SIGTERM or SIGHUP; Ctrl+C, Ctrl+Break or the console closing
    display_lost,  // the display went away (its server ended, a preview's box was closed)
    output_failed,  // a frame observer could not go on (a recording could not be written)
    cycle,          // the web's time (cycle_seconds or cycle_frames) is up: start the next one
};

RunEnd run_end();
// The signal that ended the run, or 0. On Windows 2 stands for Ctrl+C and
// Ctrl+Break, 1 for the console closing or the session ending.
int run_caught_signal();
uint64_t run_frames_drawn();

// After the animation has returned with RunEnd::cycle: clears the screen and
// lets the next run_animation go on from here. Its first key test is not a
// frame boundary (no frame came before it); the frame count, the pacing and
// the observers go on across the webs.
void run_start_next_cycle();
