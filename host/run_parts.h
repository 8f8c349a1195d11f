// The run control's parts, one subject each, which run_control.cpp puts
// together at the frame boundaries: the stop conditions from outside the
// animation (run_stops.cpp), pacing and showing the picture (run_pacing.cpp),
// the frame observers and the chunks of a run drawn on several threads
// (run_observers.cpp). Only the run control's own files include this.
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

// ---- Pacing and showing the picture (run_pacing.cpp) ----

namespace run_pacing {

// The display the run shows on, or nullptr outside graphics mode.
Display* display();
// The run starts now on `d`, which shows the cleared screen.
void begin(Display* d);
void end();
// Shows the picture at once (when it changed since it was last shown,
// after `frames` frames) and reads the input.
void show_now(uint64_t frames);
// The same, when it is time to show it again (about 60 times a second).
void show_if_due(int64_t now_ns, uint64_t frames);
// What was last shown is not the picture after any count of frames: the
// next show_now shows it whatever the count.
void forget_shown();
// Waits for frame `frame`'s deadline at `fps`, still showing the picture and
// reading input on time. Returns false when a signal or the display's loss
// cut it short; true at the deadline, or before it when a key is waiting.
bool pace(uint64_t frame, int32_t fps);
// Waits until deadline_ns, or less: a key, a signal or the display's loss
// ends the wait at once.
void wait_until(int64_t deadline_ns);

}  // namespace run_pacing

// ---- Frame observers and chunk scheduling (run_observers.cpp) ----

namespace run_observers {

// Whether any observer is registered, and whether this run draws on several
// threads: with neither, a frame boundary pays nothing here.
extern int count;
extern bool parallel;

// A run starts: the observers are told from its first boundary, and it is
// drawn on several threads when the settings and the observers allow.
void begin(const RunSettings& settings);
// At the frame boundary after `frames` frames: hands off a chunk that ends
// here and tells the observers due. False when one of them cannot go on.
bool at_boundary(uint64_t frames);
// The run ends here: drawing on several threads stops (or, at the frame
// limit, finishes) and the frames in the picture are returned.
uint64_t end_parallel(uint64_t frames, RunEnd why);
// Graphics mode ends: the threads end.
void close();

}  // namespace run_observers
