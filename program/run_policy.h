// The run around the animation, the same on every platform that has a
// clock and a display to wait on: where it stops (the frame limit, an
// ending from outside, an observer that cannot go on, a web's time), how
// fast it goes (--fps on absolute deadlines, so it never drifts), when the
// picture is shown (about 60 times a second, and only when it has changed),
// fresh webs, and the frame observers' countdown. It all happens at the key
// tests, the animation's frame boundaries; a frame itself pays for none of
// it. This file gives the keyboard services (key_waiting, read_key) over the
// keyboard buffer: a stopped run reads as a keystroke.
//
// A platform gives it its clock (program/monotonic_clock.h) and a
// RunPlatform: a wait, showing the picture, reading the input, and whether
// something outside has ended the run.
#pragma once

#include <stdint.h>

#include "program/frame_observer.h"
#include "program/run_end.h"

// What every platform's run is set to: how many frames, how fast, how long
// a web lasts.
struct RunLimits {
    int64_t frame_limit = -1;  // frames to draw before the run stops; < 0: no limit
    int32_t fps = 0;           // frames a second at most; 0: unpaced
    // A fresh web (the run ends its animation with RunEnd::cycle) every this
    // many seconds or frames; 0: never.
    int32_t cycle_seconds = 0;
    int64_t cycle_frames = 0;
};

// What a platform gives the run policy. Everything is called on the drawing
// thread.
class RunPlatform {
public:
    // Waits until deadline_ns, or less: input, or an ending from outside,
    // ends the wait at once.
    virtual void wait_until(int64_t deadline_ns) = 0;
    // Whether there is a display to show the picture on, and whether
    // keystrokes can come from it.
    virtual bool shows() = 0;
    virtual bool has_keyboard() = 0;
    // Shows the picture as it is now (only while shows()).
    virtual void present() = 0;
    // Reads the input that is waiting into the keyboard buffer.
    virtual void poll() = 0;
    // Why the run must end whatever the animation does (a signal, else the
    // display's loss), else RunEnd::running. Asked at every frame boundary.
    virtual RunEnd ending() = 0;
    // The signal that ended the run, or 0.
    virtual int caught_signal() = 0;

    // Drawing on several threads, for a platform that has it (asked only
    // while run_policy_begin was told the run draws so). At a frame boundary
    // after `frames` frames: hands off the chunk that ends here; false when
    // an observer told on another thread could not go on.
    virtual bool parallel_boundary(uint64_t) { return true; }
    // The run ends here, `why`: the drawing on other threads stops (or, at
    // the frame limit, finishes); returns the frames in the picture.
    virtual uint64_t parallel_end(uint64_t frames, RunEnd) { return frames; }

protected:
    ~RunPlatform() = default;
};

// Before a display is opened, on `platform` from here on: the run is not
// ended yet.
void run_policy_prepare(RunPlatform* platform, const RunLimits& limits);
// No display could be opened: when something outside cut the opening short,
// the run has ended that way (run_end says so).
void run_policy_open_failed();
// The display is open, showing the cleared screen: the counters, the pacing,
// the observers and the first web's time start from here. `parallel`: the
// run is drawn on several threads (the platform's parallel_* are asked).
void run_policy_begin(bool parallel);
// Graphics mode ends: nothing more is drawn on other threads.
void run_policy_close();

// Called by key_waiting at every frame boundary; true while the run has a
// stop pending (the frame limit reached, an ending from outside, an
// observer that could not go on, a web's time up).
bool run_frame_boundary();

// After `run` (as run_webs returned it): shows the current picture and
// waits, without spinning, for a keystroke, then consumes it; an ending from
// outside ends the wait too. Returns the run as it then ended: as before
// after a key, else with the ending from outside. Returns at once when
// nothing can type.
RunResult run_hold_picture(RunResult run);

// The registered frame observers (program/frame_observer.h), for a platform
// that draws on several threads and must end its chunks where they look.
struct FrameObserverSlot {
    FrameObserver* observer;
    uint32_t every;
    uint32_t countdown;
    bool picture;  // it reads the framebuffer
};
int run_observer_count();
const FrameObserverSlot& run_observer(int i);
