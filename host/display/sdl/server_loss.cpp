#include "host/display/sdl/server_loss.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "host/display/display.h"
#include "host/display/sdl/wayland_connection.h"
#include "host/display/sdl/x11_connection.h"

namespace {

std::atomic<bool> connection_broken{false};
// Who is told: the events of the display that is open, and its drawing
// thread.
std::atomic<DisplayEvents*> events_for_loss{nullptr};
std::atomic<pid_t> drawing_thread{0};
std::atomic<bool> presenting_on_drawing_thread{false};

// A fault in a display library after its server went away (the GL driver
// reading a reply that never came) is the display lost, not a crash: the
// faulting thread is parked as on a broken connection and the run ends as a
// lost display. The library may find the server gone an instant before the
// watch does (a killed server's connections close one after another), so the
// watch is given a moment to agree.
constexpr int FAULT_AGREE_MS = 250;
struct sigaction fault_handlers_before[2];
constexpr int FAULT_SIGNALS[2] = {SIGSEGV, SIGBUS};

void on_fault(int signo, siginfo_t*, void*) {
    DisplayEvents* events = events_for_loss.load(std::memory_order_acquire);
    if (events != nullptr &&
        (connection_broken.load(std::memory_order_acquire) || x11_server_gone(FAULT_AGREE_MS) ||
         wayland_compositor_gone(FAULT_AGREE_MS))) {
        connection_broken.store(true, std::memory_order_release);
        if (gettid() == drawing_thread.load()) {
            if (presenting_on_drawing_thread.load()) events->lost_at_once();
        } else {
            events->lost();
            for (;;) pause();
        }
    }
    // The faulting instruction runs again, under the handler from before.
    for (int i = 0; i < 2; ++i) {
        if (FAULT_SIGNALS[i] == signo) sigaction(signo, &fault_handlers_before[i], nullptr);
    }
}

}  // namespace

void server_loss_report_to(DisplayEvents* events) {
    if (events != nullptr) drawing_thread.store(gettid());
    events_for_loss.store(events, std::memory_order_release);
}

void server_loss_presenting_on_drawing_thread(bool yes) {
    presenting_on_drawing_thread.store(yes);
}

bool server_loss_connection_broken() {
    return connection_broken.load(std::memory_order_acquire);
}

void server_loss_on_connection_broken() {
    connection_broken.store(true, std::memory_order_release);
    DisplayEvents* events = events_for_loss.load(std::memory_order_acquire);
    if (events != nullptr && gettid() == drawing_thread.load()) events->lost_at_once();
    if (events != nullptr) events->lost();
    for (;;) pause();
}

void server_loss_catch_faults() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < 2; ++i) sigaction(FAULT_SIGNALS[i], &sa, &fault_handlers_before[i]);
}
