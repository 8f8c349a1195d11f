// The picture in the terminal itself, drawn by chafa, and the terminal's
// input as keystrokes.
//
// The terminal is taken over while the display is open (alternate screen,
// cursor hidden, raw input without echo) and given back exactly as it was
// however the process ends: when the display closes, at exit (the graphics
// error's exit(255) among others) and on every signal that ends the process
// (host/process_end.h). While it is taken,
// what the program writes to the error stream is kept and shown afterwards,
// so no message is lost on the alternate screen.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/time_units.h"
#include "host/display/display.h"
#include "host/display/terminal/terminal_keys.h"
#include "host/display/terminal/terminal_picture.h"
#include "host/process_end.h"
#include "program/monotonic_clock.h"
#include "raster/framebuffer.h"

extern char** environ;

namespace {

// At most 25 redraws a second.
constexpr int64_t REDRAW_INTERVAL_NS = 40 * NS_PER_MS;
// How long the terminal may take to answer the device attributes query.
constexpr int QUERY_TIMEOUT_MS = 200;

constexpr char TAKE_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
// Ends any image sequence cut short, resets the colours, shows the cursor and
// goes back to the main screen.
constexpr char GIVE_BACK_SEQUENCE[] = "\x1b\\\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char ATTRIBUTES_QUERY[] = "\x1b[c";

// What giving the terminal back (and taking it again) needs; plain data, so
// that a signal handler can use it too.
struct Taken {
    volatile sig_atomic_t active = 0;
    int out_fd = STDOUT_FILENO;
    int in_fd = -1;
    bool own_in_fd = false;
    bool have_modes = false;
    bool kitty = false;  // kitty images are on the screen
    termios modes = {};  // as they were
    termios raw = {};    // as the run has them
    struct sigaction old_winch = {};
    struct sigaction old_tstp = {};
    struct sigaction old_cont = {};
    int saved_stderr = -1;  // the real error stream while it is kept
    int kept_stderr = -1;   // what was written to it meanwhile
};
Taken taken;

// Set by the handlers, looked at by the display, which the eventfd wakes.
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t taken_again = 0;  // continued after a stop: redraw it all
int wake_fd = -1;
bool exit_hook_installed = false;

void wake_display() {
    const uint64_t one = 1;
    if (wake_fd >= 0 && write(wake_fd, &one, sizeof one) < 0) return;  // readable already
}

void on_resize(int) {
    resized = 1;
    wake_display();
}

enum class Written { all, gone, cut_short };

// Writes all of [data, data + n) to the terminal as it takes it. Gives up
// when the terminal is gone (a write fails: EIO once it hung up), and, when
// stop_fd is not -1, as soon as stop_fd is readable (the run is ending: a
// terminal that no longer reads must not hold it up). With stop_fd -1 it
// gives up after a second without progress instead. Safe in a signal handler.
Written write_all(int fd, const char* data, size_t n, int stop_fd) {
    int idle_polls = 0;
    while (n > 0) {
        pollfd p[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(p, 2, stop_fd >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) return Written::gone;
        if (p[1].revents != 0) return Written::cut_short;
        if (ready == 0 && ++idle_polls >= 10) return Written::cut_short;
        if (ready <= 0 || p[0].revents == 0) continue;
        if ((p[0].revents & (POLLERR | POLLNVAL)) != 0) return Written::gone;
        const ssize_t w = write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            idle_polls = 0;
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
            return Written::gone;
        }
    }
    return Written::all;
}

bool write_out(const char* data, size_t n) {
    return write_all(taken.out_fd, data, n, -1) == Written::all;
}

// The part of giving back that is safe in a signal handler. It is done
// even where the process is no longer in the terminal's foreground: a shell
// that sees the job stopped (its own child, while this process is still
// giving back) takes the terminal at once, and SIGTTOU would then stop the
// process half-way, to set the modes given back only when continued, over
// the ones taken again. With SIGTTOU blocked the kernel lets it finish.
void give_back_modes() {
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &before);
    static const char delete_images[] = "\x1b_Ga=d\x1b\\";
    if (taken.kitty) write_out(delete_images, sizeof delete_images - 1);
    write_out(GIVE_BACK_SEQUENCE, sizeof GIVE_BACK_SEQUENCE - 1);
    // TCSAFLUSH: what was typed to end the run must not reach the shell.
    if (taken.have_modes) tcsetattr(taken.in_fd, TCSAFLUSH, &taken.modes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Takes the terminal again as the run had it; the picture is then drawn
// anew. Safe in a signal handler.
void take_again() {
    if (taken.have_modes) tcsetattr(taken.in_fd, TCSANOW, &taken.raw);
    write_out(TAKE_SEQUENCE, sizeof TAKE_SEQUENCE - 1);
    taken_again = 1;
    wake_display();
}

// Ctrl-Z cannot reach a terminal in raw mode, but SIGTSTP from elsewhere
// (kill -TSTP, a job control shell) does: the terminal is given back, then
// the process stops as it would have; when it is continued, SIGCONT takes
// the terminal again.
void on_stop(int) {
    const int saved_errno = errno;
    if (taken.active) give_back_modes();
    signal(SIGTSTP, SIG_DFL);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Continued: stopping is ours to handle again.
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &sa, nullptr);
    errno = saved_errno;
}

// Continued after a stop, SIGSTOP's included, which nothing can catch: the
// shell may have set the terminal back to its own modes meanwhile.
void on_continue(int) {
    const int saved_errno = errno;
    if (taken.active) take_again();
    errno = saved_errno;
}

void give_back() {
    if (!taken.active) return;
    taken.active = 0;
    give_back_modes();
    sigaction(SIGWINCH, &taken.old_winch, nullptr);
    sigaction(SIGTSTP, &taken.old_tstp, nullptr);
    sigaction(SIGCONT, &taken.old_cont, nullptr);
    if (taken.own_in_fd) close(taken.in_fd);
    taken.in_fd = -1;
    if (taken.saved_stderr >= 0) {
        dup2(taken.saved_stderr, STDERR_FILENO);
        close(taken.saved_stderr);
        taken.saved_stderr = -1;
        char buf[4096];
        ssize_t n;
        lseek(taken.kept_stderr, 0, SEEK_SET);
        while ((n = read(taken.kept_stderr, buf, sizeof buf)) > 0) {
            write_all(STDERR_FILENO, buf, static_cast<size_t>(n), -1);
        }
        close(taken.kept_stderr);
        taken.kept_stderr = -1;
    }
}

// Giving back from a signal handler, as the process ends.
void give_back_at_end() {
    if (taken.active) {
        taken.active = 0;
        give_back_modes();
    }
}

void install_exit_hooks() {
    if (exit_hook_installed) return;
    exit_hook_installed = true;
    std::atexit(give_back);
    process_end_add(give_back_at_end);
    process_end_install();
}

// Keeps what is written to the error stream while it is the terminal.
void keep_stderr() {
    if (isatty(STDERR_FILENO) == 0) return;
    const int kept = memfd_create("quadweb-stderr", MFD_CLOEXEC);
    if (kept < 0) return;
    const int saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || dup2(kept, STDERR_FILENO) < 0) {
        if (saved >= 0) close(saved);
        close(kept);
        return;
    }
    taken.saved_stderr = saved;
    taken.kept_stderr = kept;
}

class TerminalDisplay final : public Display {
public:
    explicit TerminalDisplay(DisplayEvents& events)
        : events_(events),
          shown_(new uint8_t[FRAMEBUFFER_SIZE]()),
          now_(new uint8_t[FRAMEBUFFER_SIZE]()) {}
    ~TerminalDisplay() override { give_back(); }

    bool open(std::string* why) {
        if (isatty(taken.out_fd) == 0) {
            *why = "standard output is not a terminal";
            return false;
        }
        if (const char* term = getenv("TERM"); term != nullptr && std::strcmp(term, "dumb") == 0) {
            // Nothing can be drawn where the cursor cannot be placed.
            *why = "TERM=dumb: the terminal can neither place the cursor nor show colours";
            return false;
        }
        find_input();
        install_exit_hooks();
        if (wake_fd < 0) wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        taken.active = 1;
        follow_resizes();
        follow_stops();
        if (!enter_raw_mode(why) || !take_screen(why)) {
            give_back();
            return false;
        }
        const bool sixel = ask_for_sixel();
        keep_stderr();
        picture_ = std::make_unique<TerminalPicture>(environ, sixel);
        taken.kitty = picture_->mode() == TerminalMode::kitty;
        take_size();
        return true;
    }

    void present() override {
        presented_ = true;
        notice_signals();
        const int64_t now = monotonic_ns();
        if (now < next_redraw_ns_) {
            pending_ = true;
            return;
        }
        redraw(now);
    }

    void poll_input() override {
        read_input(0);
        catch_up();
    }

    void wait_input(int64_t deadline_ns) override {
        // A redraw that is due first cuts the wait short.
        const int64_t until = pending_ || resized || taken_again
                                  ? std::min(deadline_ns, next_redraw_ns_)
                                  : deadline_ns;
        read_input(std::max<int64_t>(until - monotonic_ns(), 0));
        catch_up();
    }

    bool has_keyboard() const override { return taken.in_fd >= 0; }

private:
    // The terminal keys are read from: standard input when it is the
    // terminal, else the controlling terminal; none when neither can be had.
    // Its modes are kept to give back.
    static void find_input() {
        int in_fd = STDIN_FILENO;
        bool own = false;
        if (isatty(in_fd) == 0) {
            in_fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
            own = in_fd >= 0;
        }
        taken = Taken{};
        taken.in_fd = in_fd;
        taken.own_in_fd = own;
        if (in_fd >= 0 && tcgetattr(in_fd, &taken.modes) == 0) {
            taken.have_modes = true;
        } else if (own) {
            close(in_fd);
            taken.in_fd = -1;
            taken.own_in_fd = false;
        } else {
            taken.in_fd = -1;
        }
    }

    static void follow_resizes() {
        struct sigaction sa = {};
        sa.sa_handler = on_resize;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // the eventfd ends the waits
        sigaction(SIGWINCH, &sa, &taken.old_winch);
        resized = 0;
    }

    static void follow_stops() {
        struct sigaction sa = {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sa.sa_handler = on_stop;
        sigaction(SIGTSTP, &sa, &taken.old_tstp);
        sa.sa_handler = on_continue;
        sigaction(SIGCONT, &sa, &taken.old_cont);
        taken_again = 0;
    }

    // Raw input without echo: every key arrives at once, Ctrl-C as a byte.
    static bool enter_raw_mode(std::string* why) {
        if (!taken.have_modes) return true;
        termios raw = taken.modes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | BRKINT | INPCK | ISTRIP);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        taken.raw = raw;
        // TCSANOW: keys typed before the start still count.
        if (tcsetattr(taken.in_fd, TCSANOW, &raw) == 0) return true;
        *why = std::string("cannot set the terminal's input modes: ") + std::strerror(errno);
        return false;
    }

    // The alternate screen, cleared, the cursor hidden.
    static bool take_screen(std::string* why) {
        if (write_out(TAKE_SEQUENCE, sizeof TAKE_SEQUENCE - 1)) return true;
        *why = std::string("cannot write to the terminal: ") + std::strerror(errno);
        return false;
    }

    // Asks the terminal for its device attributes and waits briefly for the
    // reply; returns whether it lists sixel graphics. Keys typed meanwhile
    // are queued at once, ahead of the first key test.
    bool ask_for_sixel() {
        if (taken.in_fd < 0) return false;
        if (!write_out(ATTRIBUTES_QUERY, sizeof ATTRIBUTES_QUERY - 1)) return false;
        const int64_t deadline = monotonic_ns() + QUERY_TIMEOUT_MS * NS_PER_MS;
        for (;;) {
            const int64_t left = (deadline - monotonic_ns()) / NS_PER_MS;
            if (left <= 0) return false;
            pollfd p = {taken.in_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) {
                if (errno == EINTR) continue;
                return false;
            }
            uint8_t buf[TerminalKeys::MAX];
            const ssize_t n = read(taken.in_fd, buf, sizeof buf);
            if (n <= 0) return false;
            TerminalKeys keys;
            terminal_keys(buf, static_cast<size_t>(n), &keys);
            deliver(keys);
            if (keys.attributes) return keys.sixel;
        }
    }

    // What the handlers noted: a new size, the terminal taken again.
    void notice_signals() {
        uint64_t count;
        if (read(wake_fd, &count, sizeof count) < 0) count = 0;  // nothing was written
        if (taken_again) {
            taken_again = 0;
            resized = 1;  // it may have changed size meanwhile, and all is drawn anew
        }
        if (resized) take_size();
    }

    void take_size() {
        resized = 0;
        winsize ws = {};
        int cols = 80;
        int rows = 24;
        int cell_w = 0;
        int cell_h = 0;
        if (ioctl(taken.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
            cols = ws.ws_col;
            rows = ws.ws_row;
            cell_w = ws.ws_xpixel / ws.ws_col;
            cell_h = ws.ws_ypixel / ws.ws_row;
        }
        picture_->resize(cols, rows, cell_w, cell_h);
        // The old picture may lie outside the new area: clear once, draw anew.
        clear_ = true;
        pending_ = true;
        next_redraw_ns_ = 0;
    }

    // Draws the framebuffer as it is now, if it differs from what is shown.
    void redraw(int64_t now) {
        pending_ = false;
        if (!presented_) return;
        framebuffer_copy_rows(now_.get());
        if (!clear_ && std::memcmp(now_.get(), shown_.get(), FRAMEBUFFER_SIZE) == 0) return;
        picture_->render(now_.get(), clear_);
        clear_ = false;
        shown_.swap(now_);
        const std::string& out = picture_->output();
        // Pixels changed under cells that still look the same: nothing to send.
        if (out.empty()) return;
        if (write_all(taken.out_fd, out.data(), out.size(), events_.ending_fd()) == Written::gone) {
            // The terminal went away without a hang-up (its pane closed
            // under a process in another session): nothing can be shown.
            events_.lost();
            return;
        }
        // A slow terminal (sixel over a network) makes the write block: then
        // redraw less often, so the animation keeps at least half the time.
        const int64_t spent = monotonic_ns() - now;
        next_redraw_ns_ = now + std::max(REDRAW_INTERVAL_NS, 2 * spent);
    }

    void catch_up() {
        notice_signals();
        if (!pending_) return;
        const int64_t now = monotonic_ns();
        if (now >= next_redraw_ns_) redraw(now);
    }

    // Queues the keystrokes of one read. Raw input turns Ctrl-C into a byte:
    // it ends the run as SIGINT does.
    void deliver(const TerminalKeys& keys) {
        for (int i = 0; i < keys.count; ++i) events_.key(keys.codes[i]);
        if (keys.interrupt) events_.ended_by_signal(SIGINT);
    }

    // Reads what the terminal has sent, waiting up to timeout_ns for it (or
    // for the run's reason to stop waiting).
    void read_input(int64_t timeout_ns) {
        const timespec ts = {static_cast<time_t>(timeout_ns / NS_PER_SECOND),
                             static_cast<long>(timeout_ns % NS_PER_SECOND)};
        pollfd fds[3] = {
            {events_.ending_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}, {taken.in_fd, POLLIN, 0}};
        const nfds_t watched = taken.in_fd >= 0 ? 3 : 2;
        if (ppoll(fds, watched, &ts, nullptr) <= 0 || watched < 3 || fds[2].revents == 0) return;
        const pollfd& p = fds[2];
        uint8_t buf[TerminalKeys::MAX];
        const ssize_t n = read(taken.in_fd, buf, sizeof buf);
        if (n <= 0) {
            // The terminal hung up: nothing can type any more. One that
            // cannot even be read is gone.
            if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) events_.ended_by_signal(SIGHUP);
            if (n < 0 && errno != EINTR && errno != EAGAIN) events_.lost();
            return;
        }
        TerminalKeys keys;
        terminal_keys(buf, static_cast<size_t>(n), &keys);
        deliver(keys);
    }

    DisplayEvents& events_;
    std::unique_ptr<TerminalPicture> picture_;
    std::unique_ptr<uint8_t[]> shown_;  // the picture as last drawn
    std::unique_ptr<uint8_t[]> now_;    // the framebuffer, row after row, at a redraw
    bool presented_ = false;            // whether present has been called
    int64_t next_redraw_ns_ = 0;
    bool pending_ = false;
    bool clear_ = true;
};

}  // namespace

std::unique_ptr<Display> open_terminal(const DisplayRequest&, DisplayEvents& events,
                                       std::string* why) {
    auto d = std::make_unique<TerminalDisplay>(events);
    if (!d->open(why)) return nullptr;
    return d;
}
