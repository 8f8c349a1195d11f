// The run's stop conditions from outside the animation: SIGINT, SIGTERM and
// SIGHUP, and the display's loss. Each writes one descriptor, an eventfd
// that every wait polls beside the display's input: a signal or the loss ends
// any wait at once, and a wait never starts after the signal it should have
// seen.
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/key_buffer.h"
#include "host/process_end.h"
#include "host/run_parts.h"

namespace run_stops {

volatile sig_atomic_t caught_signal = 0;
std::atomic<bool> display_lost{false};

namespace {

int ending_eventfd = -1;
bool was_left_behind = false;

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

// Where the displays report to: keystrokes into the keyboard buffer, typed
// signals and the loss of the display into the stop conditions.
class RunEvents final : public DisplayEvents {
public:
    void key(uint16_t code) override { key_buffer_push(code); }
    void ended_by_signal(int signo) override {
        if (caught_signal == 0) caught_signal = signo;
        wake_waits();
    }
    void lost() override {
        display_lost.store(true, std::memory_order_relaxed);
        wake_waits();
    }
    [[noreturn]] void lost_at_once() override { run_end_lost_display(); }
    bool ending() const override { return outside_end() != RunEnd::running; }
    int ending_fd() const override { return ending_eventfd; }
    void left_behind() override { was_left_behind = true; }
};
RunEvents run_events;

}  // namespace

int ending_fd() {
    return ending_eventfd;
}

void prepare() {
    make_ending_eventfd();
    display_lost.store(false, std::memory_order_relaxed);
    if (ending_eventfd >= 0 && caught_signal == 0) {
        // Not readable any more (a display lost in an earlier run wrote it).
        uint64_t count;
        const ssize_t ignored = read(ending_eventfd, &count, sizeof count);
        (void)ignored;
    }
}

void install_signal_handlers() {
    make_ending_eventfd();
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls restart, so a signal never breaks a display
    // connection in the middle of a request; the waits here see the signal
    // through the eventfd the handler writes.
    sa.sa_flags = SA_RESTART;
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        // Whoever started the program chose to ignore it (nohup ignores
        // SIGHUP; a shell starts a script's background job with SIGINT
        // ignored): it stays so.
        struct sigaction now = {};
        if (sigaction(signo, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
            now.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signo, &sa, nullptr);
    }
}

bool display_left_behind() {
    return was_left_behind;
}

DisplayEvents& events() {
    return run_events;
}

}  // namespace run_stops

void run_end_lost_display() {
    static const char message[] = "quadweb: lost the display\n";
    const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    process_end_run();
    _exit(1);
}

void run_install_signal_handlers() {
    run_stops::install_signal_handlers();
}

bool run_display_left_behind() {
    return run_stops::display_left_behind();
}

DisplayEvents& run_display_events() {
    return run_stops::events();
}
