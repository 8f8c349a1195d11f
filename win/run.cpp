// The run control on Windows, over the same graphics mode and animation as
// every platform: where the run stops (frame limit, Ctrl+C, the window's
// loss), how fast it goes (--fps pacing on absolute deadlines), when the
// picture is shown (about 60 times a second, when it has changed), fresh
// webs, and the frame observers (the GIF recording). It all happens at the
// key tests, the animation's frame boundaries; a frame itself pays for none
// of it.
#include "win/run.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "app/temporary_file.h"  // what a failure (platform_fail) must not leave
#include "core/graphics_platform.h"
#include "core/key_buffer.h"
#include "core/keystroke.h"
#include "core/services.h"
#include "raster/framebuffer.h"
#include "win/text.h"

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;
constexpr int64_t PRESENT_INTERVAL_NS = NS_PER_SECOND / 60;
// An unpaced run reads the clock only every this many frames: a frame takes
// a few microseconds, so the picture is still shown on time.
constexpr int CLOCK_CHECK_EVERY = 64;
constexpr uint32_t WAIT_SLICE_MS = 1000;
constexpr int SIGNAL_INTERRUPT = 2;  // Ctrl+C, Ctrl+Break
constexpr int SIGNAL_HANGUP = 1;     // the console closed, the user logged off

RunSettings settings;
RunEnd how_ended = RunEnd::running;
bool stop_pending = false;
std::atomic<int> caught_signal{0};
HANDLE ending_event = nullptr;  // set by the console handler
bool lost_window = false;
std::string window_error;

uint64_t key_tests = 0;
uint64_t frames_drawn = 0;
int64_t pace_start_ns = 0;
int64_t next_present_ns = 0;
uint64_t frames_at_present = 0;
int clock_countdown = 1;
uint64_t cycle_first_frame = 0;
int64_t cycle_deadline_ns = 0;
bool cycle_starting = false;

struct ObserverSlot {
    FrameObserver* observer;
    uint32_t every;
    uint32_t countdown;
};
ObserverSlot observers[MAX_FRAME_OBSERVERS];
int observer_count = 0;

uint8_t rows[FRAMEBUFFER_SIZE];

int64_t counter_frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}
const int64_t frequency = counter_frequency();

class Events final : public WindowEvents {
public:
    void key(uint16_t code) override { key_buffer_push(code); }
    void lost() override { lost_window = true; }
};
Events events;

bool window_shown() {
    return settings.show != Show::none && window_is_open();
}

bool ending() {
    return caught_signal.load() != 0 || lost_window;
}

bool picture_changed() {
    return frames_at_present != frames_drawn;
}

void show_now(int64_t now) {
    window_pump();
    if (picture_changed() && window_is_open()) {
        framebuffer_copy_rows(rows);
        window_present(rows);
        frames_at_present = frames_drawn;
    }
    next_present_ns = now + PRESENT_INTERVAL_NS;
}

void show_if_due(int64_t now) {
    if (window_shown() && now >= next_present_ns) show_now(now);
}

// Waits until deadline_ns, or less: a message, Ctrl+C or the window's loss
// ends the wait at once.
void wait_until(int64_t deadline_ns) {
    const int64_t left = deadline_ns - monotonic_ns();
    if (left <= 0) return;
    // Rounded up, so that a wait never ends just before its deadline and
    // turns into a spin.
    const auto ms = static_cast<uint32_t>((left + 999999) / 1000000);
    if (window_shown()) {
        window_wait(ms, ending_event);
    } else if (ending_event != nullptr) {
        WaitForSingleObject(ending_event, ms);
    } else {
        Sleep(ms);
    }
}

bool pace(uint64_t frame) {
    const uint64_t fps = static_cast<uint64_t>(settings.fps);
    const int64_t deadline = pace_start_ns + static_cast<int64_t>(frame / fps) * NS_PER_SECOND +
                             static_cast<int64_t>(frame % fps * NS_PER_SECOND / fps);
    for (;;) {
        if (ending()) return false;
        if (key_buffer_peek() != 0) return true;
        const int64_t now = monotonic_ns();
        show_if_due(now);
        if (ending()) return false;
        if (now >= deadline) return true;
        const bool show_first = picture_changed() && window_shown() && next_present_ns < deadline;
        wait_until(show_first ? next_present_ns : deadline);
    }
}

bool notify_observers(uint64_t frames) {
    bool ok = true;
    for (int i = 0; i < observer_count; ++i) {
        ObserverSlot& slot = observers[i];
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
    if (why != RunEnd::display_lost && why != RunEnd::output_failed && window_shown()) {
        show_now(monotonic_ns());
    }
    return true;
}

RunEnd ending_reason() {
    return caught_signal.load() != 0 ? RunEnd::signal : RunEnd::display_lost;
}

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            caught_signal.store(SIGNAL_INTERRUPT);
            SetEvent(ending_event);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            caught_signal.store(SIGNAL_HANGUP);
            SetEvent(ending_event);
            // The process ends when this returns: give the run the moments
            // Windows allows to remove its files and exit by itself.
            Sleep(4000);
            return TRUE;
        default: return FALSE;
    }
}

bool frame_boundary() {
    if (stop_pending) return true;
    if (cycle_starting) {
        cycle_starting = false;
        if (caught_signal.load() != 0) return stop(RunEnd::signal);
        return false;
    }
    // The first key test comes before any frame; each later one after one more.
    frames_drawn = key_tests;
    ++key_tests;
    if (caught_signal.load() != 0) return stop(RunEnd::signal);
    if (settings.frame_limit >= 0 && frames_drawn >= static_cast<uint64_t>(settings.frame_limit)) {
        return stop(RunEnd::frame_limit);
    }
    if (observer_count != 0 && !notify_observers(frames_drawn)) return stop(RunEnd::output_failed);
    if (settings.fps > 0) {
        if (!pace(frames_drawn)) return stop(ending_reason());
        if (settings.cycle_seconds > 0 && monotonic_ns() >= cycle_deadline_ns) {
            return stop(RunEnd::cycle);
        }
    } else if (--clock_countdown <= 0) {
        clock_countdown = CLOCK_CHECK_EVERY;
        const int64_t now = monotonic_ns();
        show_if_due(now);
        if (ending()) return stop(ending_reason());
        if (settings.cycle_seconds > 0 && now >= cycle_deadline_ns) return stop(RunEnd::cycle);
    }
    if (settings.cycle_frames > 0 &&
        frames_drawn - cycle_first_frame >= static_cast<uint64_t>(settings.cycle_frames)) {
        return stop(RunEnd::cycle);
    }
    return false;
}

void wait_for_input() {
    if (!ending()) wait_until(monotonic_ns() + int64_t{WAIT_SLICE_MS} * 1000000);
    if (ending()) {
        how_ended = ending_reason();
        stop_pending = true;
    }
}

}  // namespace

int64_t monotonic_ns() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart / frequency * NS_PER_SECOND +
           c.QuadPart % frequency * NS_PER_SECOND / frequency;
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
    return caught_signal.load();
}
uint64_t run_frames_drawn() {
    return frames_drawn;
}
const char* run_window_error() {
    return window_error.c_str();
}

bool run_observe_frames(FrameObserver* observer, uint32_t every) {
    if (observer_count == MAX_FRAME_OBSERVERS || observer == nullptr || every == 0) return false;
    observers[observer_count++] = {observer, every, 1};
    return true;
}

void run_clear_frame_observers() {
    observer_count = 0;
}

void run_install_console_handler() {
    if (ending_event == nullptr) ending_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void run_start_next_cycle() {
    framebuffer_clear(0);
    how_ended = RunEnd::running;
    stop_pending = false;
    cycle_starting = true;
    cycle_first_frame = frames_drawn;
    cycle_deadline_ns = monotonic_ns() + int64_t{settings.cycle_seconds} * NS_PER_SECOND;
}

void run_hold_picture() {
    if (!window_shown()) return;
    if (!ending()) {
        show_now(monotonic_ns());
        if (read_key() != KEY_STOP) return;
    }
    if (ending()) how_ended = ending_reason();
}

// The services: graphics mode in the window, the keyboard, the clock.

int16_t platform_graphics_enter() {
    window_error.clear();
    how_ended = RunEnd::running;
    lost_window = false;
    if (settings.show != Show::none &&
        !window_open(settings.show, settings.parent, &events, &window_error)) {
        return GRAPHICS_NOT_DETECTED;
    }
    framebuffer_clear(0);
    stop_pending = false;
    key_tests = 0;
    frames_drawn = 0;
    pace_start_ns = monotonic_ns();
    next_present_ns = 0;
    frames_at_present = 0;
    clock_countdown = CLOCK_CHECK_EVERY;
    for (int i = 0; i < observer_count; ++i) observers[i].countdown = 1;
    cycle_first_frame = 0;
    cycle_deadline_ns = pace_start_ns + int64_t{settings.cycle_seconds} * NS_PER_SECOND;
    cycle_starting = false;
    return GRAPHICS_OK;
}

void platform_graphics_leave() {
    window_close();
}

void platform_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    framebuffer_line(x1, y1, x2, y2, color);
}

void platform_fail(const char* message, int status) {
    write_stderr(std::string("\n") + message + "\n\n");
    output_files_remove_temporaries();
    ExitProcess(static_cast<UINT>(status));
}

uint16_t key_waiting() {
    if (frame_boundary()) return KEY_STOP;
    return key_buffer_peek();
}

uint16_t read_key() {
    for (;;) {
        if (stop_pending) {
            stop_pending = false;
            return KEY_STOP;
        }
        if (const uint16_t code = key_buffer_pop(); code != 0) {
            if (how_ended == RunEnd::running) how_ended = RunEnd::key;
            return code;
        }
        if (!window_shown()) {
            // Nothing can type: the run ends as if stopped.
            if (how_ended == RunEnd::running) how_ended = ending_reason();
            return KEY_STOP;
        }
        wait_for_input();
    }
}

namespace {
const int64_t start_ns = monotonic_ns();
}  // namespace

int32_t clock_ticks() {
    const int64_t elapsed_us = (monotonic_ns() - start_ns) / 1000;
    return static_cast<int32_t>(elapsed_us * TICKS_PER_DAY / 86400000000);
}
