// The picture in an SDL2 window, full screen or at a whole-number scale, and
// the window's key presses as keystrokes; or in an X11 window that another
// program owns (a screensaver daemon's), with no keyboard at all.
//
// Showing a picture (palette to ARGB, texture upload, scaling, presenting)
// costs milliseconds, so it does not happen on the drawing thread. A presenter
// thread owns everything SDL: it creates the window and renderer, pumps the
// window's events and shows the pictures. The drawing thread only copies the
// framebuffer, row after row, into a spare snapshot at a frame boundary
// (about 20 us, some 60 times a second) and hands it over by swapping an index atomically, so it
// never waits for the presenter. Keystrokes come back through a small queue
// that the drawing thread drains when it shows a picture or waits; an eventfd
// that the presenter writes for each key ends such a wait at once.
//
// The X server may fail the run at any moment, and each way ends the same
// way: a server that never answers is given up on after a few seconds, like
// one that is not there; one that goes away (in the middle of SDL's start-up,
// of the GL driver's, or of the run) is a lost display; another client
// destroying the window is the window closed. Whatever the presenter is stuck
// in, the drawing thread stays free to end the run.
#include <SDL.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "core/keystroke.h"
#include "core/palette.h"
#include "core/screen.h"
#include "core/time_units.h"
#include "host/display/display.h"
#include "host/display/sdl/foreign_window.h"
#include "host/display/sdl/renderer_choice.h"
#include "host/display/sdl/wayland_connection.h"
#include "host/display/sdl/x11_connection.h"
#include "host/monotonic_clock.h"
#include "raster/framebuffer.h"

namespace {

// A keystroke's 16-bit code: the key's scan code in the high byte, its
// character (when it has a plain one) in the low byte; never 0.
uint16_t key_code(const SDL_Keysym& key) {
    const unsigned scan = static_cast<unsigned>(key.scancode) & 0xFF;
    const unsigned ch = key.sym > 0 && key.sym < 0x80 ? static_cast<unsigned>(key.sym) : 0;
    const uint16_t code = static_cast<uint16_t>(scan << 8 | ch);
    return code != 0 ? code : KEY_OTHER;
}

struct ArgbTable {
    uint32_t argb[256];
    constexpr ArgbTable() : argb() {
        for (int i = 0; i < 256; ++i) argb[i] = palette_argb(i & 15);
    }
};
constexpr ArgbTable argb_of;

// How long a display server may take to answer a connection.
constexpr int64_t ANSWER_TIMEOUT_NS = 3 * NS_PER_SECOND;
// How long closing the display may take before it is left to the process's
// end (its server stopped answering), and how long once a signal has come.
constexpr int64_t CLOSE_TIMEOUT_NS = 3 * NS_PER_SECOND;
constexpr int64_t CLOSE_TIMEOUT_ENDING_NS = NS_PER_SECOND / 2;

// Set when the X connection broke: SDL and the window are gone with it.
std::atomic<bool> connection_broken{false};
// Who is told then: the events of the display that is open, and its drawing
// thread.
std::atomic<DisplayEvents*> events_for_loss{nullptr};
std::atomic<pid_t> drawing_thread{0};
// Set while the drawing thread presents itself (no presenter thread could be
// made): it then runs the display libraries, and a fault in them after the
// server went away is the display lost there too.
std::atomic<bool> presenting_on_drawing_thread{false};

// Runs on the thread whose X request failed, where Xlib would otherwise end
// the process at once, without the run ending cleanly. On the presenter, or
// a driver thread it started, the run is told, and this thread, which has
// nothing left to talk to, stops here for good; the run then ends on the
// drawing thread. On the drawing thread itself (SDL wakes a waiting presenter
// by sending the server a message) there is no run to return to: the process
// ends here as the run would have ended it.
[[noreturn]] void on_connection_broken() {
    connection_broken.store(true, std::memory_order_release);
    DisplayEvents* events = events_for_loss.load(std::memory_order_acquire);
    if (events != nullptr && gettid() == drawing_thread.load()) events->lost_at_once();
    if (events != nullptr) events->lost();
    for (;;) pause();
}

// Where the picture goes.
struct Target {
    enum Kind { fullscreen, window, foreign } kind;
    uint32_t xid;  // foreign: the X11 window; 0: the root window
};

// A fault in a display library after its server went away (the GL driver
// reading a reply that never came) is the display lost, not a crash: the
// faulting thread is parked as above and the run ends as a lost display.
// The library may find the server gone an instant before the watch does (a
// killed server's connections close one after another), so the watch is
// given a moment to agree. Any other fault goes to the handler that was
// there before.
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

void catch_display_faults() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < 2; ++i) sigaction(FAULT_SIGNALS[i], &sa, &fault_handlers_before[i]);
}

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
class SdlDisplay final : public Display {
public:
    explicit SdlDisplay(DisplayEvents& events)
        : events_(events), notify_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        events_for_loss.store(&events, std::memory_order_release);
        drawing_thread.store(gettid());
    }

    ~SdlDisplay() override {
        if (notify_fd_ >= 0) ::close(notify_fd_);
    }

    // Starts the presenter and waits until the window is up. False, with
    // the reason, when it could not be opened; *keep then says whether the
    // presenter still uses this object (it is stuck with the server, or the
    // run is ending while SDL starts), which must then never be freed.
    // Before open: the window's title names the seed, so the web can be drawn again.
    void name_seed(int32_t seed) {
        if (seed >= 0) title_ = "quadweb - seed " + std::to_string(seed);
    }

    bool open(Target target, std::string* why, bool* keep) {
        *keep = false;
        catch_display_faults();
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

        const int64_t answer_deadline = monotonic_ns() + ANSWER_TIMEOUT_NS;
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
            if (!answered && monotonic_ns() >= answer_deadline) {
                const std::string within = " did not answer within " +
                                           std::to_string(ANSWER_TIMEOUT_NS / NS_PER_SECOND) + " s";
                const char* wayland = SDL_getenv("WAYLAND_DISPLAY");
                *why = waiting_for_wayland_.load(std::memory_order_acquire)
                           ? std::string("wayland: the compositor '") +
                                 (wayland != nullptr ? wayland : "wayland-0") + "'" + within
                           : std::string("x11: the X server on ") + SDL_getenv("DISPLAY") + within;
                *keep = true;
                break;
            }
            wait_for_notice(answered ? monotonic_ns() + NS_PER_SECOND : answer_deadline);
        }
        if (*keep) {
            leave_to_presenter();
        } else {
            presenter_.join();
            // Whatever opens instead (the terminal) is not this display.
            events_for_loss.store(nullptr, std::memory_order_release);
        }
        return false;
    }

    // Closes the window and ends the presenter. False when the presenter
    // could not be ended (parked after its connection broke, or stuck with a
    // server that stopped answering): it is left to the process's end, with
    // this object, which must then never be freed.
    bool close() {
        if (on_drawing_thread_) {
            teardown();
            presenting_on_drawing_thread.store(false);
            events_for_loss.store(nullptr, std::memory_order_release);
            return true;
        }
        if (connection_broken.load(std::memory_order_acquire)) {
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
                connection_broken.load(std::memory_order_acquire)) {
                leave_to_presenter();
                return false;
            }
            wait_for_notice(std::min(now + CLOSE_TIMEOUT_ENDING_NS, start + CLOSE_TIMEOUT_NS));
        }
        presenter_.join();
        events_for_loss.store(nullptr, std::memory_order_release);
        return true;
    }

    void present() override {
        framebuffer_copy_rows(snapshots_[spare_]);
        if (on_drawing_thread_) {
            show(snapshots_[spare_]);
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
        events_for_loss.store(nullptr, std::memory_order_release);
        presenter_.detach();
    }

    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

    bool set_up(Target target, std::string* why) {
        return target.kind == Target::foreign ? setup_foreign(target.xid, why)
                                              : setup(target.kind == Target::fullscreen, why);
    }

    // The drawing thread's own presenting, when no presenter could be made.
    // A server that never answers, or stops answering, then holds the run as
    // it holds any client that talks to it on one thread.
    bool open_here(Target target, std::string* why) {
        presenting_on_drawing_thread.store(true);
        if (set_up(target, why)) return true;
        teardown();
        presenting_on_drawing_thread.store(false);
        events_for_loss.store(nullptr, std::memory_order_release);
        return false;
    }

    void pump_events() {
        SDL_Event ev;
        while (SDL_PollEvent(&ev) != 0) handle(ev);
        if (foreign_ && !window_gone_ && foreign_window_gone()) lose_window();
    }

    void show(const uint8_t* pixels) {
        upload(pixels);
        redraw();
        pump_events();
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
        const int fd = window_ != nullptr ? x11_connection_fd(window_) : -1;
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
        while (ok && video_up_ && !quit_.load(std::memory_order_acquire) && !abandoned()) {
            SDL_Event ev;
            if (SDL_WaitEventTimeout(&ev, 100) != 0) {
                handle(ev);
                while (SDL_PollEvent(&ev) != 0) handle(ev);
            }
            if (foreign_ && !window_gone_ && foreign_window_gone()) lose_window();
            if ((latest_.load(std::memory_order_acquire) & FRESH) != 0) {
                shown_ = latest_.exchange(shown_, std::memory_order_acq_rel) & INDEX;
                upload(snapshots_[shown_]);
                redraw();
            }
        }
        {
            std::lock_guard<std::mutex> hold(shutdown_);
            teardown();
        }
        finished_.store(true, std::memory_order_release);
        notify();
    }

    void wake_presenter() {
        if (wake_event_ == 0) return;  // the presenter has no events to wait on
        SDL_Event ev = {};
        ev.type = wake_event_;
        SDL_PushEvent(&ev);
    }

    // Called with mutex_ held.
    void drain_keys() {
        for (int i = 0; i < key_count_; ++i) events_.key(key_queue_[i]);
        key_count_ = 0;
    }

    void queue_key(uint16_t code) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (key_count_ < KEY_QUEUE) key_queue_[key_count_++] = code;
        }
        notify();
    }

    void teardown() {
        if (texture_ != nullptr) SDL_DestroyTexture(texture_);
        if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (wakeup_window_ != nullptr) SDL_DestroyWindow(wakeup_window_);
        // Errors about a window destroyed under us arrive now, while they are
        // still expected: SDL's shutdown puts Xlib's own handler back, which
        // would print them and end the process.
        if (foreign_) foreign_window_sync();
        if (video_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        x11_unwatch_server();
        wayland_unwatch_compositor();
    }

    // Xlib's handlers, then the first connection to the X server, before
    // SDL's (or anyone's): it may wait for ever on a server that never
    // answers, and the drawing thread gives up on it after a while. False
    // when the drawing thread has done so.
    bool watch_x11_server() {
        x11_install_handlers(on_connection_broken);
        x11_watch_server();
        return no_server_to_watch();
    }

    // The servers SDL may use, each watched before SDL starts: the X server
    // as above, and the Wayland compositor, which is also asked whether
    // SDL's driver can run on it (wayland_problem_ says why not).
    bool watch_servers() {
        if (x11_wanted()) {
            x11_install_handlers(on_connection_broken);
            x11_watch_server();
        }
        if (wayland_wanted()) {
            waiting_for_wayland_.store(true, std::memory_order_release);
            wayland_watch_compositor(&wayland_problem_);
        }
        return no_server_to_watch();
    }

    // The display server has answered, or there is none to wait for.
    bool no_server_to_watch() {
        answered_.store(true, std::memory_order_release);
        notify();
        return !abandoned();
    }

    // Whether SDL will try its x11 driver.
    static bool x11_wanted() {
        if (SDL_getenv("DISPLAY") == nullptr) return false;
        const char* forced = SDL_getenv("SDL_VIDEODRIVER");
        return forced == nullptr || *forced == '\0' || SDL_strcasecmp(forced, "x11") == 0;
    }

    // Whether SDL will try its wayland driver.
    static bool wayland_wanted() {
        if (SDL_getenv("WAYLAND_DISPLAY") == nullptr) return false;
        const char* forced = SDL_getenv("SDL_VIDEODRIVER");
        return forced == nullptr || *forced == '\0' || SDL_strcasecmp(forced, "wayland") == 0;
    }

    // The Wayland compositor went away: SDL reads that as a request to
    // quit, but the run ends as on any lost display. False on X11, whose
    // loss Xlib reports itself.
    bool compositor_lost() {
        if (display_lost_) return true;
        if (!wayland_connection_failed(window_) && !wayland_compositor_gone()) return false;
        display_lost_ = true;
        events_.lost();
        return true;
    }

    // Another client (the foreign window's owner) destroyed the window:
    // nothing more is drawn, and the run ends as when a window is closed.
    void lose_window() {
        window_gone_ = true;
        queue_key(KEY_ESCAPE);
    }

    // Into a window someone else made: SDL takes it over with
    // SDL_CreateWindowFrom, which selects no events on it, so the resizes,
    // exposures and the destruction are selected here. It is never shown,
    // hidden, resized or given a cursor: the owner decides all that.
    bool setup_foreign(uint32_t requested, std::string* why) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        foreign_ = true;
        if (!watch_x11_server()) return false;
        uint32_t xid = 0;
        bool is_root = false;
        bool missing = false;
        if (!foreign_window_find(requested, &xid, &is_root, why, &missing)) {
            // The daemon that made it for us took it away before we looked:
            // the run ends as when it goes later. (A window named by hand
            // that is not there is a mistake, and says so.)
            if (!missing || !foreign_window_named_by_daemon(requested)) return false;
            lose_window();
            return true;
        }
        if (set_up_in_foreign(xid, is_root, why)) return true;
        // The window went away while it was being taken over: the same.
        uint32_t found = 0;
        std::string ignored;
        if (foreign_window_gone() ||
            (!foreign_window_find(xid, &found, &is_root, &ignored, &missing) && missing)) {
            lose_window();
            return true;
        }
        return false;
    }

    bool set_up_in_foreign(uint32_t xid, bool is_root, std::string* why) {
        // Before SDL's video, so that SDL's own handler passes errors on to
        // this one and puts it back, not Xlib's, when SDL shuts down.
        foreign_window_watch(is_root ? 0 : xid);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(why);
        video_up_ = true;
        wake_event_ = SDL_RegisterEvents(1);
        if (wake_event_ == static_cast<Uint32>(-1)) return fail(why);
        // The raw X events carry the window's DestroyNotify; no drop target
        // is announced on a window that is not ours.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
        SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
        SDL_EventState(SDL_DROPBEGIN, SDL_DISABLE);
        SDL_EventState(SDL_DROPCOMPLETE, SDL_DISABLE);
        window_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(static_cast<uintptr_t>(xid)));
        if (window_ == nullptr) return fail(why);
        if (!foreign_window_select_events(window_, why)) return false;
        // SDL wakes a thread waiting for events by sending a message to its
        // newest window, which would be the owner's: this hidden one of our
        // own, made last, takes those messages instead.
        wakeup_window_ = SDL_CreateWindow("quadweb", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
        if (wakeup_window_ == nullptr) return fail(why);
        if (foreign_window_sync() != 0 || foreign_window_gone()) {
            *why = "the X window went away while it was being opened";
            return false;
        }
        // The renderer is chosen as for a window of our own; an accelerated
        // one that drew X errors about the window while it was made cannot
        // use the window's visual, and the software one takes its place.
        if (!create_renderer()) return fail(why);
        if (foreign_window_sync() != 0) {
            SDL_DestroyRenderer(renderer_);
            foreign_window_sync();
            show_without_opengl();
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            if (renderer_ == nullptr) return fail(why);
        }
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
        if (texture_ == nullptr) return fail(why);
        SDL_StopTextInput();
        return true;
    }

    // Where the picture goes in a foreign window of w x h: 4:3, centred, at
    // the largest whole-number scale that fits, or scaled down to fit in a
    // window smaller than the picture (a settings dialog's preview).
    static SDL_Rect foreign_placement(int w, int h) {
        const int scale = std::min(w / SCREEN_WIDTH, h / SCREEN_HEIGHT);
        int pw = SCREEN_WIDTH * scale;
        int ph = SCREEN_HEIGHT * scale;
        if (scale < 1) {
            pw = std::min(w, h * SCREEN_WIDTH / SCREEN_HEIGHT);
            ph = pw * SCREEN_HEIGHT / SCREEN_WIDTH;
        }
        return SDL_Rect{(w - pw) / 2, (h - ph) / 2, pw, ph};
    }

    bool setup(bool fullscreen, std::string* why) {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // ours end the run cleanly
        SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");        // never throttle drawing
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
        if (!watch_servers()) return false;
        if (!start_video(why)) return false;
        video_up_ = true;
        if (!shows_sixteen_colours(why)) return false;
        // Every X event also comes as an SDL_SYSWMEVENT: the window's
        // destruction by another client is only seen that way.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        wake_event_ = SDL_RegisterEvents(1);
        if (wake_event_ == static_cast<Uint32>(-1)) return fail(why);

        int width = SCREEN_WIDTH;
        int height = SCREEN_HEIGHT;
        int position = SDL_WINDOWPOS_CENTERED;
        // Hidden until the renderer is set up: making an OpenGL renderer may
        // replace the window, and nobody should see the first one flash by.
        Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
        SDL_DisplayMode desktop;
        if (fullscreen) {
            // Also sized and placed to cover the desktop, so that it fills the
            // screen even where no window manager acts on the full-screen state.
            flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
            if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
                width = desktop.w;
                height = desktop.h;
                position = 0;
            }
        } else {
            window_size(&width, &height);
        }
        window_ = SDL_CreateWindow(title_.c_str(), position, position, width, height, flags);
        if (window_ == nullptr) return fail(why);
        if (!create_renderer()) return fail(why);
        // Letterboxed 4:3, black borders, nearest-neighbour scaling.
        SDL_RenderSetLogicalSize(renderer_, SCREEN_WIDTH, SCREEN_HEIGHT);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, SCREEN_WIDTH, SCREEN_HEIGHT);
        if (texture_ == nullptr) return fail(why);
        if (fullscreen) SDL_ShowCursor(SDL_DISABLE);
        SDL_ShowWindow(window_);
        SDL_StopTextInput();
        return true;
    }

    // The renderer: the one SDL_RENDER_DRIVER names when it is set; else the
    // software renderer where OpenGL could only rasterize on the CPU
    // (renderer_choice.h), told before OpenGL is even loaded where the X
    // server or Mesa's variable says so, or else from the accelerated
    // renderer's GL_RENDERER string once it is made; else the accelerated one.
    bool create_renderer() {
        if (const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
            chosen != nullptr && *chosen) {
            if (SDL_strcasecmp(chosen, "software") == 0) show_without_opengl();
            renderer_ = SDL_CreateRenderer(window_, -1, 0);
        } else if (opengl_is_software_here()) {
            show_without_opengl();
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        } else {
            renderer_ = SDL_CreateRenderer(window_, -1, 0);
            if (renderer_ != nullptr && rasterizes_on_cpu(renderer_)) {
                SDL_DestroyRenderer(renderer_);
                show_without_opengl();
                renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            }
        }
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_ == nullptr)
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        return renderer_ != nullptr;
    }

    // The software renderer draws into the window's surface, which SDL backs
    // with an OpenGL texture unless told otherwise: the very cost avoided.
    // (SDL_FRAMEBUFFER_ACCELERATION in the environment still wins.)
    static void show_without_opengl() { SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0"); }

    bool opengl_is_software_here() const {
        if (mesa_forced_software(SDL_getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
        return std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0 &&
               !x11_has_direct_rendering(window_);
    }

    // Whether an OpenGL renderer's context is a rasterizer on the CPU. The
    // renderer's context is current on this thread once it is made.
    static bool rasterizes_on_cpu(SDL_Renderer* renderer) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(renderer, &info) != 0) return false;
        if ((info.flags & SDL_RENDERER_SOFTWARE) != 0 ||
            std::strncmp(info.name, "opengl", 6) != 0) {
            return false;
        }
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int GL_RENDERER = 0x1F01;
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        if (get_string == nullptr) return false;
        return gl_renderer_is_software(reinterpret_cast<const char*>(get_string(GL_RENDERER)));
    }

    void upload(const uint8_t* pixels) {
        if (texture_ == nullptr) return;
        void* out = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &out, &pitch) != 0) return;
        for (int y = 0; y < SCREEN_HEIGHT; ++y) {
            const uint8_t* src = pixels + y * SCREEN_WIDTH;
            uint32_t* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + y * pitch);
            for (int x = 0; x < SCREEN_WIDTH; ++x) dst[x] = argb_of.argb[src[x]];
        }
        SDL_UnlockTexture(texture_);
    }

    // SDL falls back to drivers that show nothing (offscreen, dummy) when no
    // real display answers; those must not count as a display. Unless the
    // user names a driver in SDL_VIDEODRIVER, only drivers that can show a
    // window are tried, and X11 and Wayland only where their variables say
    // a server is there. KMS/DRM takes the machine's own screen, so it is
    // tried only from a Linux virtual console, never over a remote login
    // (where the user's own terminal is the display to use).
    static bool on_virtual_console() {
        const char* tty = ttyname(STDIN_FILENO);
        if (tty == nullptr) return false;
        const std::string name = tty;
        return name.rfind("/dev/tty", 0) == 0 && name.size() > 8 &&
               name.find_first_not_of("0123456789", 8) == std::string::npos;
    }

    // On a desktop that offers both, Wayland comes before X11 (XWayland):
    // the window is then the compositor's own, at the output's own scale
    // rather than an X window scaled up after it was drawn, and needs no X
    // server started on demand. (SDL 2.26 itself tries X11 first.) Where
    // SDL's Wayland driver cannot run (no seat), X11 is tried instead.
    bool start_video(std::string* why) {
        if (const char* forced = SDL_getenv("SDL_VIDEODRIVER"); forced != nullptr && *forced) {
            if (SDL_strcasecmp(forced, "wayland") == 0 && !wayland_problem_.empty()) {
                *why = "wayland: " + wayland_problem_;
                return false;
            }
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            *why = SDL_GetError();
            return false;
        }
        std::string reasons;
        const bool on_wayland = SDL_getenv("WAYLAND_DISPLAY") != nullptr;
        for (int i = on_wayland ? -1 : 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const std::string name = i < 0 ? "wayland" : SDL_GetVideoDriver(i);
            if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
            if (name == "x11" && SDL_getenv("DISPLAY") == nullptr) continue;
            if (name == "wayland" && (!on_wayland || i >= 0)) continue;
            if (name == "KMSDRM" && !on_virtual_console()) continue;
            if (name == "wayland" && !wayland_problem_.empty()) {
                reasons += (reasons.empty() ? "" : "; ") + name + ": " + wayland_problem_;
                continue;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER, name.c_str());
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            reasons += (reasons.empty() ? "" : "; ") + name + ": " + SDL_GetError();
        }
        if (SDL_getenv("DISPLAY") == nullptr && SDL_getenv("WAYLAND_DISPLAY") == nullptr) {
            *why = "no graphical display (DISPLAY and WAYLAND_DISPLAY are not set)" +
                   (reasons.empty() ? "" : "; " + reasons);
        } else {
            *why = reasons;
        }
        return false;
    }

    // The screen must show the 16 colours as they are: a screen of colours
    // looked up in a palette (8-bit PseudoColor) would show other ones, or
    // nothing, so it is refused as no graphics mode, like a screen that is
    // not there. 15 bits a pixel and more show them (at 15 and 16 bits to
    // within a step of the channel).
    static bool shows_sixteen_colours(std::string* why) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return true;  // nothing to go by
        const int bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
        if (!SDL_ISPIXELFORMAT_INDEXED(mode.format) && bits >= 15) return true;
        const std::string driver = SDL_GetCurrentVideoDriver();
        std::string screen = driver == "x11" ? x11_screen_visual() : "";
        if (screen.empty()) {
            screen = mode.format == SDL_PIXELFORMAT_UNKNOWN
                         ? "in a pixel format SDL cannot draw in"
                         : std::to_string(bits) + "-bit" +
                               (SDL_ISPIXELFORMAT_INDEXED(mode.format) ? " with a palette" : "");
        }
        *why = driver + ": the screen is " + screen +
               ": the 16 colours need a true-colour screen of 15 bits or more";
        return false;
    }

    // The window's size: the picture at the largest whole-number scale that
    // fits the desktop's usable area, or, on a desktop smaller than the
    // picture, the largest 4:3 size that fits (the picture is then scaled
    // down, letterboxed, as in a screensaver's preview).
    static void window_size(int* width, int* height) {
        SDL_Rect area;
        if (SDL_GetDisplayUsableBounds(0, &area) != 0) {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return;
            area.w = mode.w;
            area.h = mode.h;
        }
        const int scale = std::min(area.w / SCREEN_WIDTH, area.h / SCREEN_HEIGHT);
        if (scale >= 1) {
            *width = SCREEN_WIDTH * scale;
            *height = SCREEN_HEIGHT * scale;
        } else if (area.w > 0 && area.h > 0) {
            *width = std::max(1, std::min(area.w, area.h * SCREEN_WIDTH / SCREEN_HEIGHT));
            *height = std::max(1, *width * SCREEN_HEIGHT / SCREEN_WIDTH);
        }
    }

    bool fail(std::string* why) {
        *why = SDL_GetError();
        if (why->empty()) *why = "unknown SDL error";
        return false;
    }

    void redraw() {
        if (window_gone_ || display_lost_) return;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (foreign_) {
            int w = 0;
            int h = 0;
            SDL_GetRendererOutputSize(renderer_, &w, &h);
            const SDL_Rect to = foreign_placement(w, h);
            SDL_RenderCopy(renderer_, texture_, nullptr, &to);
        } else {
            SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        }
        SDL_RenderPresent(renderer_);
    }

    void handle(const SDL_Event& ev) {
        switch (ev.type) {
            case SDL_KEYDOWN: queue_key(key_code(ev.key.keysym)); break;
            case SDL_QUIT:
                if (!compositor_lost()) queue_key(KEY_ESCAPE);
                break;
            case SDL_SYSWMEVENT:
                // Destroyed by another client: nothing is drawn any more, and
                // the run ends as when the window is closed.
                if (window_gone_) break;
                if (foreign_ ? foreign_window_destroyed_by(ev)
                             : x11_window_destroyed(ev, window_)) {
                    lose_window();
                }
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE && !compositor_lost())
                    queue_key(KEY_ESCAPE);
                if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    redraw();
                }
                break;
            default: break;
        }
    }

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
    Uint32 wake_event_ = 0;                         // set before the presenter says it has started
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
    bool video_up_ = false;
    bool foreign_ = false;         // the window is someone else's
    bool window_gone_ = false;     // another client destroyed it
    bool display_lost_ = false;    // the Wayland compositor went away
    std::string wayland_problem_;  // why SDL's Wayland driver cannot run here
    SDL_Window* window_ = nullptr;
    SDL_Window* wakeup_window_ = nullptr;  // foreign: takes SDL's wake-up messages
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::string title_ = "quadweb";
};

}  // namespace

namespace {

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

}  // namespace

namespace {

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
