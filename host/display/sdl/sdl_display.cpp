// The picture in an SDL2 window, full screen or at a whole-number scale, and
// the window's key presses as keystrokes; or in an X11 window that another
// program owns (a screensaver daemon's), with no keyboard at all.
//
// Showing a picture (palette to ARGB, texture upload, scaling, presenting)
// costs milliseconds, so it does not happen on the drawing thread. A presenter
// thread owns everything SDL (sdl_window.h): it creates the window and
// renderer, pumps the window's events and shows the pictures. The drawing
// thread only copies the framebuffer, row after row, into a spare snapshot at
// a frame boundary (about 20 us, some 60 times a second) and hands it over by
// swapping an index atomically, so it never waits for the presenter.
// Keystrokes come back through a small queue that the drawing thread drains
// when it shows a picture or waits; an eventfd that the presenter writes for
// each key ends such a wait at once. Where no thread can be made, the drawing
// thread shows the pictures itself.
//
// A server that never answers is given up on after a few seconds, like one
// that is not there; one that goes away is a lost display (server_loss.h);
// another client destroying the window is the window closed. Whatever the
// presenter is stuck in, the drawing thread stays free to end the run.
#include <SDL.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/time_units.h"
#include "host/display/display.h"
#include "host/display/sdl/sdl_window.h"
#include "host/display/sdl/server_loss.h"
#include "host/display/sdl/server_probe.h"
#include "host/display/sdl/video_driver.h"
#include "host/display/sdl/wayland_connection.h"
#include "host/display/sdl/x11_connection.h"
#include "program/monotonic_clock.h"
#include "raster/framebuffer.h"

namespace {

// How long a display server may take to answer a connection.
constexpr int64_t ANSWER_TIMEOUT_NS = 3 * NS_PER_SECOND;
// How long a Wayland compositor may take to answer where an X server can be
// used instead: the rest of ANSWER_TIMEOUT_NS is left for the X server.
constexpr int64_t WAYLAND_FALLBACK_TIMEOUT_NS = ANSWER_TIMEOUT_NS / 2;
// How long closing the display may take before it is left to the process's
// end (its server stopped answering), and how long once a signal has come.
constexpr int64_t CLOSE_TIMEOUT_NS = 3 * NS_PER_SECOND;
constexpr int64_t CLOSE_TIMEOUT_ENDING_NS = NS_PER_SECOND / 2;
// How often the drawing thread looks at the servers while SDL sets the window up.
constexpr int64_t SERVER_WATCH_NS = NS_PER_SECOND / 20;

// Where the picture goes.
struct Target {
    enum Kind { fullscreen, window, foreign } kind;
    uint32_t xid;  // foreign: the X11 window; 0: the root window
};

// Every signal that can be blocked: the presenter (and every thread that SDL
// or a driver starts from it) takes none of them, so that they all reach the
// drawing thread, whose waits they end.
sigset_t presenter_mask() {
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, s);
    return all;
}

// The window's side of the display. Its presenter may outlive the drawing
// thread's interest in it (a server that never answers, or stops answering
// while the window closes): the object is then left to the process's end
// with its presenter, never freed under it (SdlDisplayHandle).
class SdlDisplay final : public Display, private SdlWindow::Listener {
public:
    explicit SdlDisplay(DisplayEvents& events)
        : events_(events), notify_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        server_loss_report_to(&events);
    }

    ~SdlDisplay() override {
        if (notify_fd_ >= 0) ::close(notify_fd_);
    }

    // Before open: the window's title names the seed, so the web can be drawn again.
    void name_seed(int32_t seed) {
        if (seed >= 0) window_.set_title("quadweb - seed " + std::to_string(seed));
    }

    // Starts the presenter and waits until the window is up. False, with
    // the reason, when it could not be opened; *keep then says whether the
    // presenter still uses this object (it is stuck with the server, or the
    // run is ending while SDL starts), which must then never be freed.
    bool open(Target target, std::string* why, bool* keep) {
        *keep = false;
        server_loss_catch_faults();
        sigset_t blocked = presenter_mask(), before;
        pthread_sigmask(SIG_BLOCK, &blocked, &before);
        try {
            presenter_ = std::thread([this, target] { presenter_main(target); });
        } catch (const std::system_error&) {
            // No thread can be made (the user's process limit is reached):
            // the drawing thread shows the pictures itself.
            on_drawing_thread_ = true;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (on_drawing_thread_) return open_here(target, why);

        // Each server has the time to answer from when it is asked: the X
        // server first, then the compositor (which gives up on itself
        // sooner where X can be used instead).
        int64_t answer_deadline = monotonic_ns() + ANSWER_TIMEOUT_NS;
        bool asking_wayland = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (start_state_ == StartState::running) return true;
                if (start_state_ == StartState::failed) {
                    *why = start_error_;
                    break;
                }
            }
            if (events_.ending()) {
                *why = "the run was ended while the display was opened";
                *keep = true;
                break;
            }
            const bool answered = answered_.load(std::memory_order_acquire);
            if (!answered && !asking_wayland &&
                waiting_for_wayland_.load(std::memory_order_acquire)) {
                asking_wayland = true;
                answer_deadline = monotonic_ns() + ANSWER_TIMEOUT_NS;
            }
            if (!answered && monotonic_ns() >= answer_deadline) {
                *why = unanswered(asking_wayland);
                *keep = true;
                break;
            }
            // A server that goes away once it has answered is the display
            // lost, whatever SDL makes of it: its Wayland driver waits for
            // ever for the new window's first configure event, on a
            // connection it no longer reads.
            if (answered && (x11_server_gone(0) || wayland_compositor_gone(0))) {
                events_.lost();
                continue;
            }
            wait_for_notice(answered ? monotonic_ns() + SERVER_WATCH_NS : answer_deadline);
        }
        // The presenter shuts SDL down before it ends, which a server gone
        // meanwhile can stop for good (a fault in SDL's Wayland teardown parks
        // it as the display lost): it is then left behind, never waited for.
        while (!*keep && !finished_.load(std::memory_order_acquire)) {
            if (server_loss_connection_broken() || events_.ending()) {
                *keep = true;
                break;
            }
            wait_for_notice(monotonic_ns() + SERVER_WATCH_NS);
        }
        if (*keep) {
            leave_to_presenter();
        } else {
            presenter_.join();
            // Whatever opens instead (the terminal) is not this display.
            server_loss_report_to(nullptr);
        }
        return false;
    }

    // Closes the window and ends the presenter. False when the presenter
    // could not be ended (parked after its connection broke, or stuck with a
    // server that stopped answering): it is left to the process's end, with
    // this object, which must then never be freed.
    bool close() {
        if (on_drawing_thread_) {
            shut_down();
            server_loss_presenting_on_drawing_thread(false);
            server_loss_report_to(nullptr);
            return true;
        }
        if (server_loss_connection_broken()) {
            // SDL cannot be shut down without its server.
            leave_to_presenter();
            return false;
        }
        {
            // Held while the wake-up is sent: the presenter takes it before it
            // shuts SDL down, so SDL is still there for SDL_PushEvent.
            std::lock_guard<std::mutex> hold(shutdown_);
            quit_.store(true, std::memory_order_release);
            wake_presenter();
        }
        const int64_t start = monotonic_ns();
        while (!finished_.load(std::memory_order_acquire)) {
            const int64_t now = monotonic_ns();
            if (now - start >= CLOSE_TIMEOUT_NS ||
                (events_.ending() && now - start >= CLOSE_TIMEOUT_ENDING_NS) ||
                server_loss_connection_broken()) {
                leave_to_presenter();
                return false;
            }
            wait_for_notice(std::min(now + CLOSE_TIMEOUT_ENDING_NS, start + CLOSE_TIMEOUT_NS));
        }
        presenter_.join();
        server_loss_report_to(nullptr);
        return true;
    }

    void present() override {
        framebuffer_copy_rows(snapshots_[spare_]);
        if (on_drawing_thread_) {
            window_.show(snapshots_[spare_]);
            pump_events();
            return;
        }
        spare_ = latest_.exchange(spare_ | FRESH, std::memory_order_acq_rel) & INDEX;
        wake_presenter();
    }

    void poll_input() override {
        if (on_drawing_thread_) pump_events();
        std::lock_guard<std::mutex> lock(mutex_);
        drain_keys();
    }

    void wait_input(int64_t deadline_ns) override {
        if (on_drawing_thread_) {
            wait_here(deadline_ns);
        } else {
            wait_for_notice(deadline_ns);
        }
        poll_input();
    }

    // In a foreign window no key arrives, but its destruction does, as Escape.
    bool has_keyboard() const override { return true; }

private:
    // The three snapshots: one the drawing thread fills (spare_), one the
    // presenter shows (shown_), and the latest handed over (latest_, with
    // FRESH set until the presenter takes it).
    static constexpr unsigned INDEX = 3;
    static constexpr unsigned FRESH = 4;

    enum class StartState { starting, running, failed };

    // The reason given for the server that did not answer in time (the
    // compositor, or the X server).
    static std::string unanswered(bool wayland_asked) {
        const std::string within =
            " did not answer within " + std::to_string(ANSWER_TIMEOUT_NS / NS_PER_SECOND) + " s";
        const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
        return wayland_asked
                   ? std::string("wayland: the compositor '") +
                         (wayland != nullptr ? wayland : "wayland-0") + "'" + within
                   : std::string("x11: the X server on ") + SDL_getenv("DISPLAY") + within;
    }

    // Waits until the presenter has news (a key, the start-up moved on, its
    // end), the run is ending, or deadline_ns.
    void wait_for_notice(int64_t deadline_ns) {
        const int64_t left = std::max<int64_t>(deadline_ns - monotonic_ns(), 0);
        const timespec ts = {static_cast<time_t>(left / NS_PER_SECOND),
                             static_cast<long>(left % NS_PER_SECOND)};
        pollfd fds[2] = {{notify_fd_, POLLIN, 0}, {events_.ending_fd(), POLLIN, 0}};
        ppoll(fds, 2, &ts, nullptr);
        uint64_t count;
        if (read(notify_fd_, &count, sizeof count) < 0) count = 0;  // nothing was written
    }

    void notify() {
        const uint64_t one = 1;
        if (write(notify_fd_, &one, sizeof one) < 0) return;  // it is readable already
    }

    // The drawing thread is done with the presenter, which goes on alone
    // until it can stop, or until the process ends.
    void leave_to_presenter() {
        abandoned_.store(true, std::memory_order_release);
        events_.left_behind();
        server_loss_report_to(nullptr);
        presenter_.detach();
    }

    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

    // The servers the window may use, each watched before SDL starts, then
    // the window. False, with the reason, when it could not be opened.
    bool set_up(Target target, std::string* why) {
        if (!watch_servers(target.kind == Target::foreign)) return false;
        return target.kind == Target::foreign
                   ? window_.open_foreign(target.xid, why)
                   : window_.open_own(target.kind == Target::fullscreen, wayland_problem_, why);
    }

    // Xlib's handlers, then the first connection to the X server, before
    // SDL's (or anyone's): it may wait for ever on a server that never
    // answers, and the drawing thread gives up on it after a while. A
    // foreign window is always an X one. The Wayland compositor is watched
    // the same way, and asked whether SDL's driver can run on it
    // (wayland_problem_ says why not). False when the drawing thread has
    // given up.
    bool watch_servers(bool foreign) {
        if (foreign || video_driver_x11_wanted()) {
            x11_install_handlers(server_loss_on_connection_broken);
            x11_watch_server();
        }
        if (!foreign && video_driver_wayland_wanted()) {
            waiting_for_wayland_.store(true, std::memory_order_release);
            notify();  // the drawing thread's wait starts again for it
            // Where X can be had instead, a compositor that does not answer
            // is left for it in half the time a server is given (as one that
            // is not there is); else the whole time, as for X.
            wayland_watch_compositor(
                video_driver_x11_wanted() ? WAYLAND_FALLBACK_TIMEOUT_NS : ANSWER_TIMEOUT_NS,
                events_.ending_fd(), &wayland_problem_);
        }
        // The servers have answered, or there is none to wait for.
        answered_.store(true, std::memory_order_release);
        notify();
        return !abandoned();
    }

    void shut_down() {
        window_.close();
        x11_unwatch_server();
        wayland_unwatch_compositor();
    }

    // The drawing thread's own presenting, when no presenter could be made.
    // A server that never answers, or stops answering, then holds the run as
    // it holds any client that talks to it on one thread.
    bool open_here(Target target, std::string* why) {
        server_loss_presenting_on_drawing_thread(true);
        // Mesa's software OpenGL (llvmpipe) would wait for ever on the
        // rasterizer threads it could not start: it rasterizes on the calling
        // thread instead. (No other thread is there to race with setenv.)
        setenv("LP_NUM_THREADS", "0", 0);
        // libdecor's title bar is drawn with Pango, which cannot start
        // without a thread of its own (GLib ends the process then): on a
        // compositor that draws none, the window goes without one.
        SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
        if (servers_answer_here(target.kind == Target::foreign, why) && set_up(target, why))
            return true;
        shut_down();
        server_loss_presenting_on_drawing_thread(false);
        server_loss_report_to(nullptr);
        return false;
    }

    // With no presenter, nothing bounds the display library's wait for a
    // server that never answers: each server is first asked on a connection
    // of its own, waited for as the drawing thread waits for the presenter.
    // False, with the reason, when one did not answer in time or the run is
    // ending.
    bool servers_answer_here(bool foreign, std::string* why) {
        const int64_t deadline = monotonic_ns() + ANSWER_TIMEOUT_NS;
        for (const bool wayland : {false, true}) {
            if (wayland ? foreign || !video_driver_wayland_wanted()
                        : !foreign && !video_driver_x11_wanted()) {
                continue;
            }
            waiting_for_wayland_.store(wayland, std::memory_order_release);
            const ProbeResult answer = wayland ? server_probe_wayland(deadline, events_.ending_fd())
                                               : server_probe_x11(deadline, events_.ending_fd());
            // A silent compositor is left for X where X can be had
            // (watch_servers gives up on it then).
            if (answer == ProbeResult::silent && !(wayland && video_driver_x11_wanted())) {
                *why = unanswered(wayland);
                return false;
            }
            if (answer == ProbeResult::cancelled) {
                *why = "the run was ended while the display was opened";
                return false;
            }
        }
        return true;
    }

    void pump_events() {
        SDL_Event ev;
        while (SDL_PollEvent(&ev) != 0) window_.handle(ev);
        window_.check_foreign_window();
    }

    // Waits, on the drawing thread, for the display's connection, the run's
    // end or deadline_ns; with no connection to watch (a driver that keeps it
    // to itself), in slices short enough for keys to feel immediate.
    void wait_here(int64_t deadline_ns) {
        pump_events();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (key_count_ > 0) return;
        }
        const int fd = window_.connection_fd();
        int64_t until = deadline_ns;
        if (fd < 0) until = std::min(until, monotonic_ns() + NS_PER_SECOND / 100);
        const int64_t left = std::max<int64_t>(until - monotonic_ns(), 0);
        const timespec ts = {static_cast<time_t>(left / NS_PER_SECOND),
                             static_cast<long>(left % NS_PER_SECOND)};
        pollfd fds[2] = {{events_.ending_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        ppoll(fds, fd >= 0 ? 2 : 1, &ts, nullptr);
    }

    void presenter_main(Target target) {
        std::string why;
        const bool ok = set_up(target, &why);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            start_state_ = ok ? StartState::running : StartState::failed;
            start_error_ = why;
        }
        notify();
        // (Without video, the window went before SDL was started: there is
        // nothing to show and no events to wait for.)
        while (ok && window_.video_up() && !quit_.load(std::memory_order_acquire) && !abandoned()) {
            SDL_Event ev;
            if (SDL_WaitEventTimeout(&ev, 100) != 0) {
                window_.handle(ev);
                while (SDL_PollEvent(&ev) != 0) window_.handle(ev);
            }
            window_.check_foreign_window();
            if ((latest_.load(std::memory_order_acquire) & FRESH) != 0) {
                shown_ = latest_.exchange(shown_, std::memory_order_acq_rel) & INDEX;
                window_.show(snapshots_[shown_]);
            }
        }
        {
            std::lock_guard<std::mutex> hold(shutdown_);
            shut_down();
        }
        finished_.store(true, std::memory_order_release);
        notify();
    }

    void wake_presenter() {
        const Uint32 wake = window_.wake_event();
        if (wake == 0) return;  // the presenter has no events to wait on
        SDL_Event ev = {};
        ev.type = wake;
        SDL_PushEvent(&ev);
    }

    // Called with mutex_ held.
    void drain_keys() {
        for (int i = 0; i < key_count_; ++i) events_.key(key_queue_[i]);
        key_count_ = 0;
    }

    void window_key(uint16_t code) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (key_count_ < KEY_QUEUE) key_queue_[key_count_++] = code;
        }
        notify();
    }

    void window_display_lost() override { events_.lost(); }

    // The drawing thread's side.
    DisplayEvents& events_;
    // Readable when the presenter has news for the drawing thread: keys in
    // the queue, the start-up moved on, the presenter finished.
    const int notify_fd_;
    std::thread presenter_;
    bool on_drawing_thread_ = false;  // no presenter: the drawing thread shows
    unsigned spare_ = 0;
    // Handed between the threads.
    alignas(64) uint8_t snapshots_[3][FRAMEBUFFER_SIZE] = {};
    std::atomic<unsigned> latest_{1};
    std::atomic<bool> quit_{false};
    std::atomic<bool> answered_{false};             // the display server answered
    std::atomic<bool> waiting_for_wayland_{false};  // (not the X server)
    std::atomic<bool> abandoned_{false};            // the drawing thread left the presenter alone
    std::atomic<bool> finished_{false};             // the presenter has shut SDL down
    std::mutex shutdown_;
    // Start-up and keystrokes, under mutex_.
    std::mutex mutex_;
    StartState start_state_ = StartState::starting;
    std::string start_error_;
    static constexpr int KEY_QUEUE = 64;
    uint16_t key_queue_[KEY_QUEUE] = {};
    int key_count_ = 0;
    // The presenter's side: everything SDL.
    unsigned shown_ = 2;
    std::string wayland_problem_;  // why SDL's Wayland driver cannot run here
    SdlWindow window_{*this};
};

// What the run holds: the display, freed only once its presenter has ended.
class SdlDisplayHandle final : public Display {
public:
    explicit SdlDisplayHandle(SdlDisplay* d) : d_(d) {}
    ~SdlDisplayHandle() override {
        if (d_->close()) delete d_;
    }
    void present() override { d_->present(); }
    void poll_input() override { d_->poll_input(); }
    void wait_input(int64_t deadline_ns) override { d_->wait_input(deadline_ns); }
    bool has_keyboard() const override { return d_->has_keyboard(); }

private:
    SdlDisplay* const d_;
};

std::unique_ptr<Display> open_sdl(Target target, const DisplayRequest& request,
                                  DisplayEvents& events, std::string* why) {
    auto d = std::make_unique<SdlDisplay>(events);
    d->name_seed(request.random_seed);
    bool keep = false;
    if (!d->open(target, why, &keep)) {
        if (keep) (void)d.release();  // its presenter still uses it
        return nullptr;
    }
    return std::make_unique<SdlDisplayHandle>(d.release());
}

}  // namespace

std::unique_ptr<Display> open_sdl_fullscreen(const DisplayRequest& request, DisplayEvents& events,
                                             std::string* why) {
    return open_sdl({Target::fullscreen, 0}, request, events, why);
}

std::unique_ptr<Display> open_sdl_window(const DisplayRequest& request, DisplayEvents& events,
                                         std::string* why) {
    return open_sdl({Target::window, 0}, request, events, why);
}

std::unique_ptr<Display> open_sdl_foreign(const DisplayRequest& request, DisplayEvents& events,
                                          std::string* why) {
    return open_sdl({Target::foreign, request.window}, request, events, why);
}
