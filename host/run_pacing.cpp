// Pacing and showing: a paced run (--fps) waits for each frame's deadline,
// absolute from the run's start, so it never drifts; the picture is shown
// about 60 times a second, and only when it has changed. Every wait reads
// the display's input and polls the stop conditions' descriptor with it.
#include <poll.h>
#include <time.h>

#include "core/key_buffer.h"
#include "core/time_units.h"
#include "host/monotonic_clock.h"
#include "host/parallel_renderer.h"
#include "host/run_parts.h"

namespace run_pacing {

namespace {

// The picture is shown about 60 times a second.
constexpr int64_t PRESENT_INTERVAL_NS = NS_PER_SECOND / 60;

struct Pacing {
    Display* display = nullptr;
    int64_t start_ns = 0;
    int64_t next_present_ns = 0;
    // The frames drawn when the picture was last shown: it is shown again
    // only once more have been drawn.
    uint64_t frames_at_present = 0;
};
Pacing pacing;

bool picture_changed(uint64_t frames) {
    return pacing.frames_at_present != frames;
}

void show_at(int64_t now, uint64_t frames) {
    const ParallelPictureHold hold;
    pacing.display->poll_input();
    if (picture_changed(frames)) {
        pacing.display->present();
        pacing.frames_at_present = frames;
    }
    pacing.next_present_ns = now + PRESENT_INTERVAL_NS;
}

}  // namespace

Display* display() {
    return pacing.display;
}

void begin(Display* d) {
    pacing.display = d;
    pacing.start_ns = monotonic_ns();
    pacing.next_present_ns = 0;
    pacing.frames_at_present = 0;  // graphics mode shows the cleared screen as it starts
}

void end() {
    pacing.display = nullptr;
}

void forget_shown() {
    pacing.frames_at_present = UINT64_MAX;
}

void show_now(uint64_t frames) {
    if (pacing.display != nullptr) show_at(monotonic_ns(), frames);
}

// A paced run draws fewer frames than it could show: a picture that has not
// changed since it was last shown is not shown again (the input is still
// read on time).
void show_if_due(int64_t now, uint64_t frames) {
    if (pacing.display != nullptr && now >= pacing.next_present_ns) show_at(now, frames);
}

void wait_until(int64_t deadline_ns) {
    Display* d = pacing.display;
    if (d != nullptr && d->has_keyboard()) {
        d->wait_input(deadline_ns);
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

bool pace(uint64_t frame, int32_t frames_a_second) {
    const uint64_t fps = static_cast<uint64_t>(frames_a_second);
    const int64_t deadline = pacing.start_ns + static_cast<int64_t>(frame / fps) * NS_PER_SECOND +
                             static_cast<int64_t>(frame % fps * NS_PER_SECOND / fps);
    for (;;) {
        if (run_stops::outside_end() != RunEnd::running) return false;
        if (key_buffer_peek() != 0) return true;
        const int64_t now = monotonic_ns();
        show_if_due(now, frame);
        if (now >= deadline) return true;
        // Until the deadline, or until the picture may be shown, if it is
        // still to be shown.
        const bool show_first = picture_changed(frame) && pacing.display != nullptr &&
                                pacing.next_present_ns < deadline;
        wait_until(show_first ? pacing.next_present_ns : deadline);
    }
}

}  // namespace run_pacing
