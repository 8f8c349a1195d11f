#include "host/process_end.h"

#include <errno.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace {

// Slots a handler may read at any moment: each one is swapped whole.
std::atomic<ProcessEndCleanup> cleanups[MAX_PROCESS_END_CLEANUPS];
bool exit_hook_added = false;

// The signals whose default action ends the process, apart from the
// real-time ones (all of them end it too) and SIGKILL, which nothing catches.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS,
};
// Ending signals that a write can raise: ignored, so the write fails instead.
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

// Big enough for the cleanups and the handler itself, whatever is left of
// the thread's own stack.
constexpr size_t ALTERNATE_STACK_SIZE = 64 * 1024;
alignas(16) char alternate_stack[ALTERNATE_STACK_SIZE];

void on_ending_signal(int signo) {
    const int saved_errno = errno;
    process_end_run();
    // End as the signal would have: once this handler returns, the signal
    // (blocked while it runs) is delivered again with its default action. A
    // fault raised by an instruction (SIGSEGV, SIGBUS, ...) does the same by
    // executing it again.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
    raise(signo);
    errno = saved_errno;
}

bool is_default(int signo) {
    struct sigaction now = {};
    return sigaction(signo, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) == 0 &&
           now.sa_handler == SIG_DFL;
}

void give_main_thread_an_alternate_stack() {
    stack_t now = {};
    if (sigaltstack(nullptr, &now) != 0 || (now.ss_flags & SS_DISABLE) == 0) return;  // has one
    stack_t s = {};
    s.ss_sp = alternate_stack;
    s.ss_size = sizeof alternate_stack;
    s.ss_flags = 0;
    sigaltstack(&s, nullptr);
}

}  // namespace

bool process_end_add(ProcessEndCleanup cleanup) {
    for (auto& slot : cleanups) {
        if (slot.load() == cleanup) return true;
    }
    for (auto& slot : cleanups) {
        ProcessEndCleanup empty = nullptr;
        if (slot.compare_exchange_strong(empty, cleanup)) return true;
    }
    return false;
}

void process_end_run() {
    for (int i = MAX_PROCESS_END_CLEANUPS - 1; i >= 0; --i) {
        if (ProcessEndCleanup c = cleanups[i].load()) c();
    }
}

void process_end_install() {
    static_assert(std::atomic<ProcessEndCleanup>::is_always_lock_free,
                  "a signal handler reads the cleanups");
    if (!exit_hook_added) {
        exit_hook_added = true;
        std::atexit(process_end_run);
    }
    give_main_thread_an_alternate_stack();

    struct sigaction sa = {};
    sa.sa_handler = on_ending_signal;
    // One ending signal at a time: another one waits until the first has
    // ended the process.
    sigemptyset(&sa.sa_mask);
    for (int s : ENDING_SIGNALS) sigaddset(&sa.sa_mask, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = SA_ONSTACK | SA_RESTART;
    for (int s : ENDING_SIGNALS) {
        if (is_default(s)) sigaction(s, &sa, nullptr);
    }
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        if (is_default(s)) sigaction(s, &sa, nullptr);
    }

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int s : WRITE_SIGNALS) {
        if (is_default(s)) sigaction(s, &ignore, nullptr);
    }
}
