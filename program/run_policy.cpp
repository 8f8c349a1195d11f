// The run policy every platform runs (run_policy.h), put together at the key
// tests: the frame boundary's checks in a fixed order, the pacing deadline,
// the showing cadence, fresh webs and the observers' countdown.
#include "program/run_policy.h"

#include "core/frame_limit.h"
#include "core/key_buffer.h"
#include "core/keystroke.h"
#include "core/services.h"
#include "core/time_units.h"
#include "program/monotonic_clock.h"
#include "raster/framebuffer.h"

namespace {

// An unpaced run reads the clock only every this many frames: a frame takes a
// few microseconds, so the picture is still shown on time.
constexpr int CLOCK_CHECK_EVERY = 64;
// The picture is shown about 60 times a second.
constexpr int64_t PRESENT_INTERVAL_NS = NS_PER_SECOND / 60;
// Longest wait for a key before the run looks around again, though every
// reason to stop waiting ends a wait at once anyway.
constexpr int64_t WAIT_SLICE_NS = NS_PER_SECOND;

RunPlatform* platform = nullptr;
RunLimits limits;

// Where the run is.
struct Progress {
    RunEnd how_ended = RunEnd::running;
    bool stop_pending = false;
    uint64_t key_tests = 0;
    uint64_t frames_drawn = 0;
    int clock_countdown = 1;
};
Progress run;

// Pacing and showing: the run's start, when the picture may be shown next,
// and the frames drawn when it was last shown (it is shown again only once
// more have been drawn).
struct Pacing {
    int64_t start_ns = 0;
    int64_t next_present_ns = 0;
    uint64_t frames_at_present = 0;
};
Pacing pacing;

// The webs of a cycling run: where the current one began, when its time is up,
// and whether its first key test (which follows no frame) is still to come.
struct Cycle {
    uint64_t first_frame = 0;
    int64_t deadline_ns = 0;
    bool starting = false;
};
Cycle cycle;

FrameObserverSlot observers[MAX_FRAME_OBSERVERS];
int observer_count = 0;
// Whether this run draws on several threads: the platform's parallel_* then
// take part at each boundary and at the end.
bool parallel = false;

int64_t cycle_deadline_from(int64_t now) {
    return now + int64_t{limits.cycle_seconds} * NS_PER_SECOND;
}

bool picture_changed(uint64_t frames) {
    return pacing.frames_at_present != frames;
}

void show_at(int64_t now, uint64_t frames) {
    platform->poll();
    if (picture_changed(frames)) {
        platform->present();
        pacing.frames_at_present = frames;
    }
    pacing.next_present_ns = now + PRESENT_INTERVAL_NS;
}

// Shows the picture at once (when it changed since it was last shown,
// after `frames` frames) and reads the input.
void show_now(uint64_t frames) {
    if (platform->shows()) show_at(monotonic_ns(), frames);
}

// The same, when it is time to show it again. A paced run draws fewer frames
// than it could show: a picture that has not changed since it was last shown
// is not shown again (the input is still read on time).
void show_if_due(int64_t now, uint64_t frames) {
    if (platform->shows() && now >= pacing.next_present_ns) show_at(now, frames);
}

// The drawing on other threads ends here: the picture is brought to the
// frames the run will report, and what was shown (the picture at some
// chunk's end, while frames were counted as they were asked for) is not
// that picture.
void end_parallel(RunEnd why) {
    if (!parallel) return;
    parallel = false;
    run.frames_drawn = platform->parallel_end(run.frames_drawn, why);
    pacing.frames_at_present = UINT64_MAX;
}

// Waits for frame `frame`'s deadline, still showing the picture and reading
// input on time. False when something outside cut it short; true at the
// deadline, or before it when a key is waiting.
bool pace(uint64_t frame) {
    const uint64_t fps = static_cast<uint64_t>(limits.fps);
    const int64_t deadline = pacing.start_ns + static_cast<int64_t>(frame / fps) * NS_PER_SECOND +
                             static_cast<int64_t>(frame % fps * NS_PER_SECOND / fps);
    for (;;) {
        if (platform->ending() != RunEnd::running) return false;
        if (key_buffer_peek() != 0) return true;
        const int64_t now = monotonic_ns();
        show_if_due(now, frame);
        if (now >= deadline) return true;
        // Until the deadline, or until the picture may be shown, if it is
        // still to be shown.
        const bool show_first =
            picture_changed(frame) && platform->shows() && pacing.next_present_ns < deadline;
        platform->wait_until(show_first ? pacing.next_present_ns : deadline);
    }
}

// False when an observer cannot go on.
bool notify_observers(uint64_t frames) {
    bool ok = !parallel || platform->parallel_boundary(frames);
    for (int i = 0; i < observer_count; ++i) {
        FrameObserverSlot& slot = observers[i];
        // In a parallel run the platform tells those that look at the
        // picture, once it is at their count.
        if (parallel && slot.picture && frames != 0) continue;
        if (--slot.countdown == 0) {
            slot.countdown = slot.every;
            ok = slot.observer->on_frames(frames) && ok;
        }
    }
    return ok;
}

// The one way a run ends: the picture is brought to the frames it will
// report and, unless there is nothing left to show it on or nothing more
// worth showing, shown.
bool stop(RunEnd why) {
    run.how_ended = why;
    run.stop_pending = true;
    end_parallel(why);
    if (why != RunEnd::display_lost && why != RunEnd::output_failed) show_now(run.frames_drawn);
    return true;
}

// Something outside has ended the run (while it waited for a key, or before
// it began), when it has.
void end_from_outside() {
    const RunEnd outside = platform->ending();
    if (outside != RunEnd::running) {
        run.how_ended = outside;
        run.stop_pending = true;
    }
}

void wait_for_input() {
    if (platform->ending() == RunEnd::running) {
        platform->wait_until(monotonic_ns() + WAIT_SLICE_NS);
    }
    end_from_outside();
}

}  // namespace

void run_policy_prepare(RunPlatform* p, const RunLimits& l) {
    platform = p;
    limits = l;
    run = Progress{};
}

void run_policy_open_failed() {
    end_from_outside();
    run.stop_pending = false;
}

void run_policy_begin(bool draws_in_parallel) {
    run = Progress{};
    // The cleared screen was shown as graphics mode began: the first clock
    // check comes a few frames in, so the next picture shown has lines.
    run.clock_countdown = CLOCK_CHECK_EVERY;
    pacing = Pacing{};
    pacing.start_ns = monotonic_ns();
    for (int i = 0; i < observer_count; ++i) observers[i].countdown = 1;
    parallel = draws_in_parallel;
    cycle = Cycle{};
    cycle.deadline_ns = cycle_deadline_from(pacing.start_ns);
}

void run_policy_close() {
    parallel = false;
}

RunEnd run_end() {
    return run.how_ended;
}

int run_caught_signal() {
    return platform != nullptr ? platform->caught_signal() : 0;
}

uint64_t run_frames_drawn() {
    return run.frames_drawn;
}

RunResult run_result() {
    RunResult r;
    r.end = run.how_ended;
    r.signal = run_caught_signal();
    r.frames = run.frames_drawn;
    return r;
}

void run_start_next_cycle() {
    framebuffer_clear(0);
    run.how_ended = RunEnd::running;
    run.stop_pending = false;
    cycle.starting = true;
    cycle.first_frame = run.frames_drawn;
    cycle.deadline_ns = cycle_deadline_from(monotonic_ns());
}

bool run_frame_boundary() {
    if (run.stop_pending) return true;
    if (cycle.starting) {
        // A new web's first key test: no frame came before it.
        cycle.starting = false;
        if (platform->caught_signal() != 0) return stop(RunEnd::signal);
        return false;
    }
    // The first key test comes before any frame; each later one after one more.
    const uint64_t frames = run.key_tests++;
    run.frames_drawn = frames;
    if (platform->caught_signal() != 0) return stop(RunEnd::signal);
    if (frame_limit_reached(limits.frame_limit, frames)) return stop(RunEnd::frame_limit);
    if ((observer_count != 0 || parallel) && !notify_observers(frames)) {
        return stop(RunEnd::output_failed);
    }
    if (limits.fps > 0) {
        if (!pace(frames)) return stop(platform->ending());
        if (limits.cycle_seconds > 0 && monotonic_ns() >= cycle.deadline_ns) {
            return stop(RunEnd::cycle);
        }
    } else if (--run.clock_countdown <= 0) {
        run.clock_countdown = CLOCK_CHECK_EVERY;
        if (platform->ending() == RunEnd::display_lost) return stop(RunEnd::display_lost);
        const int64_t now = monotonic_ns();
        show_if_due(now, frames);
        if (limits.cycle_seconds > 0 && now >= cycle.deadline_ns) return stop(RunEnd::cycle);
    }
    if (limits.cycle_frames > 0 &&
        frames - cycle.first_frame >= static_cast<uint64_t>(limits.cycle_frames)) {
        return stop(RunEnd::cycle);
    }
    return false;
}

RunResult run_hold_picture(RunResult held) {
    if (platform == nullptr || !platform->has_keyboard()) return held;
    if (platform->ending() == RunEnd::running) show_now(run.frames_drawn);
    // Until a keystroke, which is consumed, or an ending from outside, which
    // the run then ends with.
    while (platform->ending() == RunEnd::running) {
        if (key_buffer_pop() != 0) return held;
        platform->wait_until(monotonic_ns() + WAIT_SLICE_NS);
    }
    end_from_outside();
    run.stop_pending = false;
    held.end = run.how_ended;
    held.signal = platform->caught_signal();
    return held;
}

// The keyboard services, read the way the BIOS is read: every key test is
// also a frame boundary, where the run may stop, pace itself or show the
// picture. A stopped run reads as a waiting keystroke.
uint16_t key_waiting() {
    if (run_frame_boundary()) return KEY_STOP;
    return key_buffer_peek();
}

uint16_t read_key() {
    for (;;) {
        if (run.stop_pending) {
            run.stop_pending = false;
            return KEY_STOP;
        }
        if (const uint16_t code = key_buffer_pop(); code != 0) {
            if (run.how_ended == RunEnd::running) {
                // A keystroke ends the run at this boundary.
                run.how_ended = RunEnd::key;
                end_parallel(RunEnd::key);
            }
            return code;
        }
        wait_for_input();
    }
}

bool run_observe_frames(FrameObserver* observer, uint32_t every) {
    if (observer_count == MAX_FRAME_OBSERVERS || observer == nullptr || every == 0) return false;
    observers[observer_count++] = {observer, every, 1, observer->looks_at_picture()};
    return true;
}

void run_clear_frame_observers() {
    observer_count = 0;
}

int run_observer_count() {
    return observer_count;
}

const FrameObserverSlot& run_observer(int i) {
    return observers[i];
}
