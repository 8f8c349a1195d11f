// The run around the animation: where it stops (frame limit, signals), how
// fast it goes (--fps pacing on absolute deadlines) and when the picture is
// shown. All of it happens at the key tests, the animation's frame boundaries,
// so a frame itself never pays for any of it.
//
// Every wait (for a frame's deadline, for a key) is a poll of the display's
// input together with one descriptor, an eventfd that the signal handler and
// a lost display write: a key, a signal or the display's loss ends any wait
// at once, and a wait never starts after the signal it should have seen.
#include "host/run_control.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "core/key_buffer.h"
#include "core/keystroke.h"
#include "core/services.h"
#include "host/frame_observer.h"
#include "host/graphics_display.h"
#include "host/monotonic_clock.h"
#include "host/parallel_renderer.h"
#include "host/process_end.h"
#include "host/run_boundary.h"
#include "raster/framebuffer.h"

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
// The picture is shown about 60 times a second.
constexpr int64_t PRESENT_INTERVAL_NS = NS_PER_SECOND / 60;
// An unpaced run reads the clock only every this many frames: a frame takes a
// few microseconds, so the picture is still shown on time.
constexpr int CLOCK_CHECK_EVERY = 64;
// A run draws on one thread when an observer wants the picture more often
// than this many frames: chunks that short would cost more to lay over than
// drawing them on several threads saves.
constexpr uint32_t MIN_PARALLEL_PICTURE_EVERY = 128;
// Longest wait for a key before the run looks around again, though every
// reason to stop waiting ends a wait at once anyway.
constexpr int64_t WAIT_SLICE_NS = NS_PER_SECOND;

RunSettings settings;
RunEnd how_ended = RunEnd::running;
bool stop_pending = false;
volatile sig_atomic_t caught_signal = 0;
std::atomic<bool> lost_display{false};  // set by a display, from any thread
// An observer told on a drawing thread could not go on.
std::atomic<bool> observer_failed{false};
// Readable once a signal has come or the display is lost (never read).
int ending_eventfd = -1;
uint64_t key_tests = 0;
uint64_t frames_drawn = 0;
int64_t pace_start_ns = 0;
int64_t next_present_ns = 0;
// The frames drawn when the picture was last shown: it is shown again only
// once more have been drawn.
uint64_t frames_at_present = 0;
int clock_countdown = 1;
// The webs of a cycling run: where the current one began, when its time is up,
// and whether its first key test (which follows no frame) is still to come.
uint64_t cycle_first_frame = 0;
int64_t cycle_deadline_ns = 0;
bool cycle_starting = false;

struct ObserverSlot {
    FrameObserver* observer;
    uint32_t every;
    uint32_t countdown;
    bool picture;  // it reads the framebuffer
};
ObserverSlot observers[MAX_FRAME_OBSERVERS];
int observer_count = 0;

// Whether this run draws on several threads, and the frame count at which the
// chunk being recorded ends.
bool parallel = false;
uint64_t chunk_end = 0;

bool display_is_lost() {
    return lost_display.load(std::memory_order_relaxed);
}

void wake_waits() {
    if (ending_eventfd >= 0) {
        const uint64_t one = 1;
        const ssize_t ignored = write(ending_eventfd, &one, sizeof one);
        (void)ignored;
    }
}

void on_signal(int signo) {
    caught_signal = signo;
    wake_waits();
}

void make_ending_eventfd() {
    if (ending_eventfd < 0) ending_eventfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

bool picture_changed() {
    return frames_at_present != frames_drawn;
}

void show_now(Display* d, int64_t now) {
    const ParallelPictureHold hold;
    d->poll_input();
    if (picture_changed()) {
        d->present();
        frames_at_present = frames_drawn;
    }
    next_present_ns = now + PRESENT_INTERVAL_NS;
}

// A paced run draws fewer frames than it could show: a picture that has not
// changed since it was last shown is not shown again (the input is still
// read on time).
void show_if_due(int64_t now) {
    Display* d = graphics_display();
    if (d != nullptr && now >= next_present_ns) show_now(d, now);
}

// Waits until deadline_ns, or less: a key, a signal or the display's loss
// ends the wait at once.
void wait_until(int64_t deadline_ns) {
    Display* d = graphics_display();
    if (d != nullptr && d->has_keyboard()) {
        d->wait_input(deadline_ns);
        return;
    }
    // Nothing can type: only a signal ends the wait early.
    const int64_t left = deadline_ns - monotonic_ns();
    if (left <= 0) return;
    const timespec ts = {static_cast<time_t>(left / NS_PER_SECOND),
                         static_cast<long>(left % NS_PER_SECOND)};
    pollfd p = {ending_eventfd, POLLIN, 0};
    ppoll(&p, ending_eventfd >= 0 ? 1 : 0, &ts, nullptr);
}

// Waits for the deadline of frame `frame` at settings.fps, still showing the
// picture and reading input on time. Returns false when a signal or the
// display's loss cut it short; true at the deadline, or before it when a key
// is waiting (the run then ends without waiting for the frame).
bool pace(uint64_t frame) {
    const uint64_t fps = static_cast<uint64_t>(settings.fps);
    const int64_t deadline = pace_start_ns + static_cast<int64_t>(frame / fps) * NS_PER_SECOND +
                             static_cast<int64_t>(frame % fps * NS_PER_SECOND / fps);
    for (;;) {
        if (caught_signal != 0 || display_is_lost()) return false;
        if (key_buffer_peek() != 0) return true;
        const int64_t now = monotonic_ns();
        show_if_due(now);
        if (now >= deadline) return true;
        // Until the deadline, or until the picture may be shown, if it is
        // still to be shown.
        const bool show_first =
            picture_changed() && graphics_display() != nullptr && next_present_ns < deadline;
        wait_until(show_first ? next_present_ns : deadline);
    }
}

// A parallel run: where the chunk that starts after `from` frames ends. At
// most PARALLEL_CHUNK_FRAMES on, and never past the frame limit or a frame
// count at which an observer looks at the picture, since only the end of a
// chunk is a sequential picture.
uint64_t next_chunk_end(uint64_t from) {
    uint64_t end = from + PARALLEL_CHUNK_FRAMES;
    for (int i = 0; i < observer_count; ++i) {
        if (!observers[i].picture) continue;
        const uint64_t every = observers[i].every;
        const uint64_t next = (from / every + 1) * every;
        if (next < end) end = next;
    }
    if (settings.frame_limit >= 0 && static_cast<uint64_t>(settings.frame_limit) < end) {
        end = static_cast<uint64_t>(settings.frame_limit);
    }
    return end;
}

bool picture_observed_at(uint64_t frames) {
    for (int i = 0; i < observer_count; ++i) {
        if (observers[i].picture && frames % observers[i].every == 0) return true;
    }
    return false;
}

// Asked by the renderer while the drawing thread waits for it or draws.
bool signal_caught() {
    return caught_signal != 0;
}

// Told by the renderer, on the thread that laid the chunk over. An observer
// that cannot go on stops the run at the next frame boundary.
void on_chunk_in_picture(uint64_t frames) {
    for (int i = 0; i < observer_count; ++i) {
        const ObserverSlot& slot = observers[i];
        if (slot.picture && frames % slot.every == 0 && !slot.observer->on_frames(frames)) {
            observer_failed.store(true, std::memory_order_relaxed);
        }
    }
}

// A cycling run draws on one thread: each web must end exactly at its frame,
// where a chunk would not.
bool can_draw_in_parallel() {
    if (settings.threads < 2 || settings.fps > 0) return false;
    if (settings.cycle_seconds > 0 || settings.cycle_frames > 0) return false;
    for (int i = 0; i < observer_count; ++i) {
        if (observers[i].picture && observers[i].every < MIN_PARALLEL_PICTURE_EVERY) return false;
    }
    return true;
}

// The run ends here: the picture is brought to the frames it will report.
void end_parallel_drawing(RunEnd why) {
    if (!parallel) return;
    parallel = false;
    if (why == RunEnd::frame_limit) {
        frames_drawn = parallel_finish(frames_drawn);
    } else {
        frames_drawn = parallel_stop(frames_drawn);
    }
    // What was shown was the picture at some chunk's end, while frames were
    // counted as they were asked for: the final picture is always shown.
    frames_at_present = UINT64_MAX;
}

// False when an observer cannot go on.
bool notify_observers(uint64_t frames) {
    bool ok = true;
    for (int i = 0; i < observer_count; ++i) {
        ObserverSlot& slot = observers[i];
        // In a parallel run the renderer tells those that look at the
        // picture, once it is at their count.
        if (parallel && slot.picture && frames != 0) continue;
        if (--slot.countdown == 0) {
            slot.countdown = slot.every;
            ok = slot.observer->on_frames(frames) && ok;
        }
    }
    return ok;
}

bool stop(RunEnd why) {
    how_ended = why;
    stop_pending = true;
    end_parallel_drawing(why);
    // Nothing left to show it on, or nothing more to show.
    if (why == RunEnd::display_lost || why == RunEnd::output_failed) return true;
    if (Display* d = graphics_display()) show_now(d, monotonic_ns());
    return true;
}

// Where the displays report to: keystrokes into the keyboard buffer, typed
// signals and the loss of the display into the run's stop conditions.
class RunEvents final : public DisplayEvents {
public:
    void key(uint16_t code) override { key_buffer_push(code); }
    void ended_by_signal(int signo) override {
        if (caught_signal == 0) caught_signal = signo;
        wake_waits();
    }
    void lost() override {
        lost_display.store(true, std::memory_order_relaxed);
        wake_waits();
    }
    [[noreturn]] void lost_at_once() override { run_end_lost_display(); }
    bool ending() const override { return caught_signal != 0 || display_is_lost(); }
    int ending_fd() const override { return ending_eventfd; }
};
RunEvents events;

}  // namespace

DisplayEvents& run_display_events() {
    return events;
}

void run_end_lost_display() {
    static const char message[] = "quadweb: lost the display\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    process_end_run();
    _exit(1);
}

void run_configure(const RunSettings& s) {
    settings = s;
}

const RunSettings& run_settings() {
    return settings;
}

RunEnd run_end() {
    return how_ended;
}
int run_caught_signal() {
    return caught_signal;
}
uint64_t run_frames_drawn() {
    return frames_drawn;
}

bool run_observe_frames(FrameObserver* observer, uint32_t every) {
    if (observer_count == MAX_FRAME_OBSERVERS || observer == nullptr || every == 0) return false;
    observers[observer_count++] = {observer, every, 1, observer->looks_at_picture()};
    return true;
}

void run_clear_frame_observers() {
    observer_count = 0;
}

void run_install_signal_handlers() {
    make_ending_eventfd();
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls restart, so a signal never breaks a display
    // connection in the middle of a request; the waits here see the signal
    // through the eventfd the handler writes.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

void run_prepare() {
    make_ending_eventfd();
    how_ended = RunEnd::running;
    lost_display.store(false, std::memory_order_relaxed);
    observer_failed.store(false, std::memory_order_relaxed);
    if (ending_eventfd >= 0 && caught_signal == 0) {
        // Not readable any more (a display lost in an earlier run wrote it).
        uint64_t count;
        const ssize_t ignored = read(ending_eventfd, &count, sizeof count);
        (void)ignored;
    }
}

void run_reset() {
    stop_pending = false;
    key_tests = 0;
    frames_drawn = 0;
    pace_start_ns = monotonic_ns();
    next_present_ns = 0;
    frames_at_present = 0;  // graphics mode shows the cleared screen as it starts
    // The cleared screen was shown as graphics mode began: the first clock
    // check comes a few frames in, so the next picture shown has lines.
    clock_countdown = CLOCK_CHECK_EVERY;
    for (int i = 0; i < observer_count; ++i) observers[i].countdown = 1;
    parallel = can_draw_in_parallel() &&
               parallel_begin(settings.threads, on_chunk_in_picture, signal_caught);
    chunk_end = parallel ? next_chunk_end(0) : 0;
    cycle_first_frame = 0;
    cycle_deadline_ns = pace_start_ns + int64_t{settings.cycle_seconds} * NS_PER_SECOND;
    cycle_starting = false;
}

void run_start_next_cycle() {
    framebuffer_clear(0);
    how_ended = RunEnd::running;
    stop_pending = false;
    cycle_starting = true;
    cycle_first_frame = frames_drawn;
    cycle_deadline_ns = monotonic_ns() + int64_t{settings.cycle_seconds} * NS_PER_SECOND;
}

void run_open_failed() {
    if (caught_signal != 0) {
        how_ended = RunEnd::signal;
    } else if (display_is_lost()) {
        how_ended = RunEnd::display_lost;
    }
}

bool run_frame_boundary() {
    if (stop_pending) return true;
    if (cycle_starting) {
        // A new web's first key test: no frame came before it.
        cycle_starting = false;
        if (caught_signal != 0) return stop(RunEnd::signal);
        return false;
    }
    // The first key test comes before any frame; each later one after one more.
    frames_drawn = key_tests;
    ++key_tests;
    if (caught_signal != 0) return stop(RunEnd::signal);
    if (settings.frame_limit >= 0 && frames_drawn >= static_cast<uint64_t>(settings.frame_limit)) {
        return stop(RunEnd::frame_limit);
    }
    if (parallel && frames_drawn == chunk_end) {
        parallel_hand_off(frames_drawn, picture_observed_at(frames_drawn));
        chunk_end = next_chunk_end(frames_drawn);
    }
    if (observer_count != 0 &&
        (!notify_observers(frames_drawn) || observer_failed.load(std::memory_order_relaxed))) {
        return stop(RunEnd::output_failed);
    }
    if (settings.fps > 0) {
        if (!pace(frames_drawn))
            return stop(display_is_lost() ? RunEnd::display_lost : RunEnd::signal);
        if (settings.cycle_seconds > 0 && monotonic_ns() >= cycle_deadline_ns) {
            return stop(RunEnd::cycle);
        }
    } else if (--clock_countdown <= 0) {
        clock_countdown = CLOCK_CHECK_EVERY;
        if (display_is_lost()) return stop(RunEnd::display_lost);
        const int64_t now = monotonic_ns();
        show_if_due(now);
        if (settings.cycle_seconds > 0 && now >= cycle_deadline_ns) return stop(RunEnd::cycle);
    }
    if (settings.cycle_frames > 0 &&
        frames_drawn - cycle_first_frame >= static_cast<uint64_t>(settings.cycle_frames)) {
        return stop(RunEnd::cycle);
    }
    // A keystroke waiting ends the run at this boundary.
    if (parallel && key_buffer_peek() != 0) end_parallel_drawing(RunEnd::key);
    return false;
}

bool run_take_stop() {
    const bool was = stop_pending;
    stop_pending = false;
    return was;
}

void run_wait_for_input() {
    if (caught_signal == 0 && !display_is_lost()) wait_until(monotonic_ns() + WAIT_SLICE_NS);
    if (caught_signal != 0) {
        how_ended = RunEnd::signal;
        stop_pending = true;
    } else if (display_is_lost()) {
        how_ended = RunEnd::display_lost;
        stop_pending = true;
    }
}

void run_key_consumed() {
    if (how_ended == RunEnd::running) how_ended = RunEnd::key;
}

void run_hold_picture() {
    Display* d = graphics_display();
    if (d == nullptr || !d->has_keyboard()) return;
    if (caught_signal == 0 && !display_is_lost()) {
        show_now(d, monotonic_ns());
        if (read_key() != KEY_STOP) return;  // a key ended the hold
    }
    // A signal or the display's loss ended it, maybe before it began.
    if (caught_signal != 0) {
        how_ended = RunEnd::signal;
    } else if (display_is_lost()) {
        how_ended = RunEnd::display_lost;
    }
}
