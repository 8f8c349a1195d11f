// The run control's parts, one subject each, which run_control.cpp gives
// the run policy (program/run_policy.h): the stop conditions from outside
// the animation (run_stops.cpp) and the chunks of a run drawn on several
// threads, which end where a frame observer looks (run_observers.cpp). Only
// the run control's own files include this.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <atomic>

#include "host/display/display.h"
#include "host/run_control.h"

// ---- Stop conditions: signals, the display's loss (run_stops.cpp) ----

namespace run_stops {

// Set by the signal handler and by input typed as a signal.
extern volatile sig_atomic_t caught_signal;
// Set by a display, from any thread.
extern std::atomic<bool> display_lost;

// Why the run must end whatever the animation does: a signal, else the
// display's loss, else RunEnd::running.
inline RunEnd outside_end() {
    if (caught_signal != 0) return RunEnd::signal;
    if (display_lost.load(std::memory_order_relaxed)) return RunEnd::display_lost;
    return RunEnd::running;
}

// Readable once a signal has come or the display is lost (never read), or
// -1 when it could not be made.
int ending_fd();
// A new display: not lost (a signal that came stays).
void prepare();
void install_signal_handlers();
bool display_left_behind();
DisplayEvents& events();

}  // namespace run_stops

// ---- Chunk scheduling for a run drawn on several threads (run_observers.cpp) ----

namespace run_observers {

// A run starts: whether it is drawn on several threads, as the settings and
// the observers allow (the threads are then started).
bool begin(const RunSettings& settings);
// At the frame boundary after `frames` frames, in a parallel run: hands off
// a chunk that ends here. False when an observer told on another thread
// could not go on.
bool at_boundary(uint64_t frames);
// The run ends here: drawing on several threads stops (or, at the frame
// limit, finishes) and the frames in the picture are returned.
uint64_t end_parallel(uint64_t frames, RunEnd why);
// Graphics mode ends: the threads end.
void close();

}  // namespace run_observers
