// The run around the animation: where it stops (frame limit, signals, the
// display's loss, an observer that cannot go on, a web's time), put together
// from its parts (run_parts.h) at the key tests, the animation's frame
// boundaries, so a frame itself never pays for any of it.
#include "host/run_control.h"

#include "core/key_buffer.h"
#include "core/time_units.h"
#include "host/monotonic_clock.h"
#include "host/run_parts.h"
#include "raster/framebuffer.h"

namespace {

// An unpaced run reads the clock only every this many frames: a frame takes a
// few microseconds, so the picture is still shown on time.
constexpr int CLOCK_CHECK_EVERY = 64;
// Longest wait for a key before the run looks around again, though every
// reason to stop waiting ends a wait at once anyway.
constexpr int64_t WAIT_SLICE_NS = NS_PER_SECOND;

RunSettings settings;
std::unique_ptr<Display> display;
std::string display_error;

// Where the run is.
struct Progress {
    RunEnd how_ended = RunEnd::running;
    bool stop_pending = false;
    uint64_t key_tests = 0;
    uint64_t frames_drawn = 0;
    int clock_countdown = 1;
};
Progress run;

// The webs of a cycling run: where the current one began, when its time is up,
// and whether its first key test (which follows no frame) is still to come.
struct Cycle {
    uint64_t first_frame = 0;
    int64_t deadline_ns = 0;
    bool starting = false;
};
Cycle cycle;

int64_t cycle_deadline_from(int64_t now) {
    return now + int64_t{settings.cycle_seconds} * NS_PER_SECOND;
}

// The one way a run ends: the picture is brought to the frames it will
// report and, unless there is nothing left to show it on or nothing more
// worth showing, shown.
bool stop(RunEnd why) {
    run.how_ended = why;
    run.stop_pending = true;
    if (run_observers::parallel) {
        run.frames_drawn = run_observers::end_parallel(run.frames_drawn, why);
        // What was shown was the picture at some chunk's end, while frames
        // were counted as they were asked for: the final picture is shown.
        run_pacing::forget_shown();
    }
    if (why != RunEnd::display_lost && why != RunEnd::output_failed) {
        run_pacing::show_now(run.frames_drawn);
    }
    return true;
}

// A signal or the display's loss has ended the run (while it waited for a
// key, or before it began), when one has.
void end_from_outside() {
    const RunEnd outside = run_stops::outside_end();
    if (outside != RunEnd::running) {
        run.how_ended = outside;
        run.stop_pending = true;
    }
}

}  // namespace

void run_configure(const RunSettings& s) {
    settings = s;
}

const RunSettings& run_settings() {
    return settings;
}

RunEnd run_end() {
    return run.how_ended;
}

uint64_t run_frames_drawn() {
    return run.frames_drawn;
}

const std::string& run_display_error() {
    return display_error;
}

DisplayRequest run_display_request() {
    DisplayRequest r;
    r.window = settings.window;
    if (settings.seed_drawn) r.random_seed = settings.seed;
    return r;
}

void run_prepare() {
    run_stops::prepare();
    run = Progress{};
    display_error.clear();
}

void run_open_failed(const std::string& why) {
    display_error = why;
    end_from_outside();
    run.stop_pending = false;
}

void run_begin(std::unique_ptr<Display> d) {
    display = std::move(d);
    run = Progress{};
    // The cleared screen was shown as graphics mode began: the first clock
    // check comes a few frames in, so the next picture shown has lines.
    run.clock_countdown = CLOCK_CHECK_EVERY;
    run_pacing::begin(display.get());
    run_observers::begin(settings);
    cycle = Cycle{};
    cycle.deadline_ns = cycle_deadline_from(monotonic_ns());
}

void run_close_display() {
    run_observers::close();
    run_pacing::end();
    display.reset();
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
        if (run_stops::caught_signal != 0) return stop(RunEnd::signal);
        return false;
    }
    // The first key test comes before any frame; each later one after one more.
    const uint64_t frames = run.key_tests++;
    run.frames_drawn = frames;
    if (run_stops::caught_signal != 0) return stop(RunEnd::signal);
    if (settings.frame_limit >= 0 && frames >= static_cast<uint64_t>(settings.frame_limit)) {
        return stop(RunEnd::frame_limit);
    }
    if ((run_observers::count != 0 || run_observers::parallel) &&
        !run_observers::at_boundary(frames)) {
        return stop(RunEnd::output_failed);
    }
    if (settings.fps > 0) {
        if (!run_pacing::pace(frames, settings.fps)) return stop(run_stops::outside_end());
        if (settings.cycle_seconds > 0 && monotonic_ns() >= cycle.deadline_ns) {
            return stop(RunEnd::cycle);
        }
    } else if (--run.clock_countdown <= 0) {
        run.clock_countdown = CLOCK_CHECK_EVERY;
        if (run_stops::display_lost.load(std::memory_order_relaxed)) {
            return stop(RunEnd::display_lost);
        }
        const int64_t now = monotonic_ns();
        run_pacing::show_if_due(now, frames);
        if (settings.cycle_seconds > 0 && now >= cycle.deadline_ns) return stop(RunEnd::cycle);
    }
    if (settings.cycle_frames > 0 &&
        frames - cycle.first_frame >= static_cast<uint64_t>(settings.cycle_frames)) {
        return stop(RunEnd::cycle);
    }
    return false;
}

bool run_take_stop() {
    const bool was = run.stop_pending;
    run.stop_pending = false;
    return was;
}

void run_wait_for_input() {
    if (run_stops::outside_end() == RunEnd::running) {
        run_pacing::wait_until(monotonic_ns() + WAIT_SLICE_NS);
    }
    end_from_outside();
}

void run_key_consumed() {
    if (run.how_ended != RunEnd::running) return;
    // A keystroke ends the run at this boundary.
    run.how_ended = RunEnd::key;
    if (run_observers::parallel) {
        run.frames_drawn = run_observers::end_parallel(run.frames_drawn, RunEnd::key);
        run_pacing::forget_shown();
    }
}

void run_hold_picture() {
    Display* d = run_pacing::display();
    if (d == nullptr || !d->has_keyboard()) return;
    if (run_stops::outside_end() == RunEnd::running) run_pacing::show_now(run.frames_drawn);
    // Until a keystroke, which is consumed, or a signal or the display's
    // loss, which run_end() then reports.
    while (run_stops::outside_end() == RunEnd::running) {
        if (key_buffer_pop() != 0) return;
        run_pacing::wait_until(monotonic_ns() + WAIT_SLICE_NS);
    }
    end_from_outside();
    run.stop_pending = false;
}
