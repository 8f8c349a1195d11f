// How a run ended, as the run policy (program/run_policy.h) keeps it for
// every platform, so that the steps both entries share (app/run_steps.h)
// read it the same way.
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

// What a whole run (all its webs) comes to, as run_webs returns it.
struct RunResult {
    RunEnd end = RunEnd::running;
    // The signal that ended it, or 0. On Windows 2 stands for Ctrl+C and
    // Ctrl+Break, 1 for the console closing or the session ending.
    int signal = 0;
    uint64_t frames = 0;      // frames in the picture
    uint16_t first_seed = 0;  // the first web's
};

// The run as it stands: how it ended (RunEnd::running while it goes on),
// the signal caught (0: none) and the frames drawn.
RunEnd run_end();
int run_caught_signal();
uint64_t run_frames_drawn();
RunResult run_result();

// After the animation has returned with RunEnd::cycle: clears the screen and
// lets the next run_animation go on from here. Its first key test is not a
// frame boundary (no frame came before it); the frame count, the pacing and
// the observers go on across the webs.
void run_start_next_cycle();
