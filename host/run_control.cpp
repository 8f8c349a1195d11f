// The run control on Linux: the run policy's platform (program/run_policy.h)
// over the open display, the monotonic clock and the stop conditions
// (run_stops.cpp), with the chunks of a run drawn on several threads
// (run_observers.cpp).
#include "host/run_control.h"

#include <poll.h>
#include <time.h>

#include "core/time_units.h"
#include "host/parallel_renderer.h"
#include "host/run_parts.h"
#include "program/monotonic_clock.h"

namespace {

RunSettings settings;
std::unique_ptr<Display> display;
std::string display_error;

class LinuxRun final : public RunPlatform {
public:
    // Every wait reads the display's input and polls the stop conditions'
    // descriptor with it.
    void wait_until(int64_t deadline_ns) override {
        if (has_keyboard()) {
            display->wait_input(deadline_ns);
            return;
        }
        // Nothing can type: only a signal ends the wait early.
        const int64_t left = deadline_ns - monotonic_ns();
        if (left <= 0) return;
        const timespec ts = {static_cast<time_t>(left / NS_PER_SECOND),
                             static_cast<long>(left % NS_PER_SECOND)};
        const int fd = run_stops::ending_fd();
        pollfd p = {fd, POLLIN, 0};
        ppoll(&p, fd >= 0 ? 1 : 0, &ts, nullptr);
    }

    bool shows() override { return display != nullptr; }
    bool has_keyboard() override { return display != nullptr && display->has_keyboard(); }

    // The picture holds still while it is shown, and while a display that
    // redraws as it reads its input does so.
    void present() override {
        const ParallelPictureHold hold;
        display->present();
    }
    void poll() override {
        const ParallelPictureHold hold;
        display->poll_input();
    }

    RunEnd ending() override { return run_stops::outside_end(); }
    int caught_signal() override { return run_stops::caught_signal; }

    bool parallel_boundary(uint64_t frames) override { return run_observers::at_boundary(frames); }
    uint64_t parallel_end(uint64_t frames, RunEnd why) override {
        return run_observers::end_parallel(frames, why);
    }
};
LinuxRun platform;

}  // namespace

void run_configure(const RunSettings& s) {
    settings = s;
}

const RunSettings& run_settings() {
    return settings;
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
    run_policy_prepare(&platform, settings);
    display_error.clear();
}

void run_open_failed(const std::string& why) {
    display_error = why;
    run_policy_open_failed();
}

void run_begin(std::unique_ptr<Display> d) {
    display = std::move(d);
    run_policy_begin(run_observers::begin(settings));
}

void run_close_display() {
    run_observers::close();
    run_policy_close();
    display.reset();
}
