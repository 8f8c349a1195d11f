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
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/display/open_display.h"
#include "host/display/terminal/terminal_keys.h"
#include "host/display/terminal/terminal_picture.h"
#include "host/monotonic_clock.h"
#include "host/process_end.h"
#include "raster/framebuffer.h"

extern char** environ;

namespace {

constexpr int64_t NS_PER_MS = 1000000;
// At most 25 redraws a second.
constexpr int64_t REDRAW_INTERVAL_NS = 40 * NS_PER_MS;
// How long the terminal may take to answer the device attributes query.
constexpr int QUERY_TIMEOUT_MS = 200;

constexpr char TAKE_SEQUENCE[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
// Ends any image sequence cut short, resets the colours, shows the cursor and
// goes back to the main screen.
constexpr char GIVE_BACK_SEQUENCE[] = "\x1b\\\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char ATTRIBUTES_QUERY[] = "\x1b[c";

// What giving the terminal back needs; plain data, so that a signal handler
// can use it too.
struct Taken {
    volatile sig_atomic_t active = 0;
    int out_fd = STDOUT_FILENO;
    int in_fd = -1;
    bool own_in_fd = false;
    bool have_modes = false;
    bool kitty = false;  // kitty images are on the screen
    termios modes = {};
    struct sigaction old_winch = {};
    int saved_stderr = -1;  // the real error stream while it is kept
    int kept_stderr = -1;   // what was written to it meanwhile
};
Taken taken;

volatile sig_atomic_t resized = 0;
bool exit_hook_installed = false;

void on_resize(int) {
    resized = 1;
}

// Writes all of [data, data + n); gives up only when the terminal is gone.
bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

// The part of giving back that is safe in a signal handler.
void give_back_modes() {
    static const char delete_images[] = "\x1b_Ga=d\x1b\\";
    if (taken.kitty) write_all(taken.out_fd, delete_images, sizeof delete_images - 1);
    write_all(taken.out_fd, GIVE_BACK_SEQUENCE, sizeof GIVE_BACK_SEQUENCE - 1);
    // TCSAFLUSH: what was typed to end the run must not reach the shell.
    if (taken.have_modes) tcsetattr(taken.in_fd, TCSAFLUSH, &taken.modes);
}

void give_back() {
    if (!taken.active) return;
    taken.active = 0;
    give_back_modes();
    sigaction(SIGWINCH, &taken.old_winch, nullptr);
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
            write_all(STDERR_FILENO, buf, static_cast<size_t>(n));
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
        find_input();
        install_exit_hooks();
        taken.active = 1;
        follow_resizes();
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
        if (resized) take_size();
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
        const int64_t until = pending_ || resized ? std::min(deadline_ns, next_redraw_ns_) : deadline_ns;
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
        sa.sa_flags = 0;  // waits return early and look at the flag
        sigaction(SIGWINCH, &sa, &taken.old_winch);
        resized = 0;
    }

    // Raw input without echo: every key arrives at once, Ctrl-C as a byte.
    static bool enter_raw_mode(std::string* why) {
        if (!taken.have_modes) return true;
        termios raw = taken.modes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | BRKINT | INPCK | ISTRIP);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        // TCSANOW: keys typed before the start still count.
        if (tcsetattr(taken.in_fd, TCSANOW, &raw) == 0) return true;
        *why = std::string("cannot set the terminal's input modes: ") + std::strerror(errno);
        return false;
    }

    // The alternate screen, cleared, the cursor hidden.
    static bool take_screen(std::string* why) {
        if (write_all(taken.out_fd, TAKE_SEQUENCE, sizeof TAKE_SEQUENCE - 1)) return true;
        *why = std::string("cannot write to the terminal: ") + std::strerror(errno);
        return false;
    }

    // Asks the terminal for its device attributes and waits briefly for the
    // reply; returns whether it lists sixel graphics. Keys typed meanwhile
    // are queued at once, ahead of the first key test.
    bool ask_for_sixel() {
        if (taken.in_fd < 0) return false;
        if (!write_all(taken.out_fd, ATTRIBUTES_QUERY, sizeof ATTRIBUTES_QUERY - 1)) return false;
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
        write_all(taken.out_fd, out.data(), out.size());
        // A slow terminal (sixel over a network) makes the write block: then
        // redraw less often, so the animation keeps at least half the time.
        const int64_t spent = monotonic_ns() - now;
        next_redraw_ns_ = now + std::max(REDRAW_INTERVAL_NS, 2 * spent);
    }

    void catch_up() {
        if (resized) take_size();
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
        const timespec ts = {static_cast<time_t>(timeout_ns / 1000000000),
                             static_cast<long>(timeout_ns % 1000000000)};
        pollfd fds[2] = {{events_.ending_fd(), POLLIN, 0}, {taken.in_fd, POLLIN, 0}};
        const nfds_t watched = taken.in_fd >= 0 ? 2 : 1;
        if (ppoll(fds, watched, &ts, nullptr) <= 0 || watched < 2 || fds[1].revents == 0) return;
        const pollfd& p = fds[1];
        uint8_t buf[TerminalKeys::MAX];
        const ssize_t n = read(taken.in_fd, buf, sizeof buf);
        if (n <= 0) {
            // The terminal hung up: nothing can type any more.
            if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) events_.ended_by_signal(SIGHUP);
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

std::unique_ptr<Display> open_terminal_display(DisplayEvents& events, std::string* why) {
    auto d = std::make_unique<TerminalDisplay>(events);
    if (!d->open(why)) return nullptr;
    return d;
}
