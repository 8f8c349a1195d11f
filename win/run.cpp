// The run control on Windows: the run policy's platform
// (program/run_policy.h) over the window, the performance counter and the
// console's Ctrl+C, and the services that go with it (graphics mode in the
// window, the clock). Like every platform's run, it all happens at the key
// tests, the animation's frame boundaries; a frame itself pays for none of it.
#include "win/run.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "core/graphics_platform.h"
#include "core/key_buffer.h"
#include "core/services.h"
#include "core/time_units.h"
#include "program/monotonic_clock.h"
#include "program/output_file.h"  // the temporaries a failure (platform_fail) must not leave
#include "raster/framebuffer.h"
#include "win/text.h"

namespace {

constexpr int SIGNAL_INTERRUPT = 2;  // Ctrl+C, Ctrl+Break
constexpr int SIGNAL_HANGUP = 1;     // the console closed, the user logged off

RunSettings settings;
std::atomic<int> signal_caught{0};
HANDLE ending_event = nullptr;  // set by the console handler
bool lost_window = false;
std::string window_error;

uint8_t rows[FRAMEBUFFER_SIZE];

class Events final : public WindowEvents {
public:
    void key(uint16_t code) override { key_buffer_push(code); }
    void lost() override { lost_window = true; }
};
Events events;

bool window_shown() {
    return settings.show != Show::none && window_is_open();
}

class WindowsRun final : public RunPlatform {
public:
    // A message, Ctrl+C or the window's loss ends the wait at once.
    void wait_until(int64_t deadline_ns) override {
        const int64_t left = deadline_ns - monotonic_ns();
        if (left <= 0) return;
        // Rounded up, so that a wait never ends just before its deadline and
        // turns into a spin.
        const auto ms = static_cast<uint32_t>((left + NS_PER_MS - 1) / NS_PER_MS);
        if (window_shown()) {
            window_wait(ms, ending_event);
        } else if (ending_event != nullptr) {
            WaitForSingleObject(ending_event, ms);
        } else {
            Sleep(ms);
        }
    }

    bool shows() override { return window_shown(); }
    bool has_keyboard() override { return window_shown(); }

    void present() override {
        if (!window_is_open()) return;  // closed as its messages were read
        framebuffer_copy_rows(rows);
        window_present(rows);
    }
    void poll() override { window_pump(); }

    RunEnd ending() override {
        if (signal_caught.load() != 0) return RunEnd::signal;
        if (lost_window) return RunEnd::display_lost;
        return RunEnd::running;
    }
    int caught_signal() override { return signal_caught.load(); }
};
WindowsRun platform;

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            signal_caught.store(SIGNAL_INTERRUPT);
            SetEvent(ending_event);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            signal_caught.store(SIGNAL_HANGUP);
            SetEvent(ending_event);
            // The process ends when this returns: give the run the moments
            // Windows allows to remove its files and exit by itself.
            Sleep(4000);
            return TRUE;
        default: return FALSE;
    }
}

int64_t counter_frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

}  // namespace

// The performance counter, in nanoseconds (program/monotonic_clock.h). The
// tick clock reads it as the program starts, so its frequency is had on the
// first call.
int64_t monotonic_ns() {
    static const int64_t frequency = counter_frequency();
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
const char* run_window_error() {
    return window_error.c_str();
}

void run_install_console_handler() {
    if (ending_event == nullptr) ending_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The services: graphics mode in the window, the clock (the keyboard is the
// run policy's).

int16_t platform_graphics_enter() {
    window_error.clear();
    lost_window = false;
    run_policy_prepare(&platform, settings);
    if (settings.show != Show::none &&
        !window_open(settings.show, settings.parent, &events, &window_error)) {
        run_policy_open_failed();
        return GRAPHICS_NOT_DETECTED;
    }
    framebuffer_clear(0);
    run_policy_begin(false);
    return GRAPHICS_OK;
}

void platform_graphics_leave() {
    run_policy_close();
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
