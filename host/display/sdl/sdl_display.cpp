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
#include <SDL.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/keystroke.h"
#include "core/palette.h"
#include "core/screen.h"
#include "host/display/open_display.h"
#include "host/display/sdl/renderer_choice.h"
#include "host/display/sdl/foreign_window.h"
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
    return code != 0 ? code : 0xFF00;
}

struct ArgbTable {
    uint32_t argb[256];
    constexpr ArgbTable() : argb() {
        for (int i = 0; i < 256; ++i) argb[i] = palette_argb(i & 15);
    }
};
constexpr ArgbTable argb_of;

// Set when the X connection broke: SDL and the window are gone with it.
std::atomic<bool> connection_broken{false};
// Who is told then: the events of the display that is open.
std::atomic<DisplayEvents*> events_for_loss{nullptr};

// Runs on the thread whose X request failed (the presenter, or a driver
// thread it started), where Xlib would otherwise end the process at once,
// without the run ending cleanly. The run is told, and this thread, which has
// nothing left to talk to, stops here for good; the run then ends on the
// drawing thread.
[[noreturn]] void on_connection_broken() {
    connection_broken.store(true, std::memory_order_release);
    if (DisplayEvents* events = events_for_loss.load(std::memory_order_acquire)) events->lost();
    for (;;) pause();
}

// Where the picture goes.
struct Target {
    enum Kind { fullscreen, window, foreign } kind;
    uint32_t xid;  // foreign: the X11 window; 0: the root window
};

class SdlDisplay final : public Display {
public:
    explicit SdlDisplay(DisplayEvents& events)
        : events_(events), key_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        events_for_loss.store(&events, std::memory_order_release);
    }

    ~SdlDisplay() override {
        if (!presenter_.joinable()) return;
        if (connection_broken.load(std::memory_order_acquire)) {
            // The presenter is parked in on_connection_broken and SDL cannot
            // be shut down without its server: leave both to the process's end.
            presenter_.detach();
            return;
        }
        {
            // Held while the wake-up is sent: the presenter takes it before it
            // shuts SDL down, so SDL is still there for SDL_PushEvent.
            std::lock_guard<std::mutex> hold(shutdown_);
            quit_.store(true, std::memory_order_release);
            wake_presenter();
        }
        presenter_.join();
        if (key_fd_ >= 0) close(key_fd_);
    }

    bool open(Target target, std::string* why) {
        // The presenter never takes the signals that end a run: they go to the
        // drawing thread, whose waits they cut short.
        sigset_t ending, before;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        sigaddset(&ending, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &ending, &before);
        presenter_ = std::thread([this, target] { presenter_main(target); });
        pthread_sigmask(SIG_SETMASK, &before, nullptr);

        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [this] { return start_state_ != StartState::starting; });
        if (start_state_ == StartState::failed) {
            lock.unlock();
            presenter_.join();
            *why = start_error_;
            return false;
        }
        return true;
    }

    void present() override {
        framebuffer_copy_rows(snapshots_[spare_]);
        spare_ = latest_.exchange(spare_ | FRESH, std::memory_order_acq_rel) & INDEX;
        wake_presenter();
    }

    void poll_input() override {
        std::lock_guard<std::mutex> lock(mutex_);
        drain_keys();
    }

    void wait_input(int64_t deadline_ns) override {
        const int64_t left = std::max<int64_t>(deadline_ns - monotonic_ns(), 0);
        const timespec ts = {static_cast<time_t>(left / 1000000000),
                             static_cast<long>(left % 1000000000)};
        pollfd fds[2] = {{key_fd_, POLLIN, 0}, {events_.ending_fd(), POLLIN, 0}};
        ppoll(fds, 2, &ts, nullptr);
        uint64_t count;
        if (read(key_fd_, &count, sizeof count) < 0) count = 0;  // nothing was written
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

    void presenter_main(Target target) {
        std::string why;
        const bool ok = target.kind == Target::foreign ? setup_foreign(target.xid, &why)
                                                        : setup(target.kind == Target::fullscreen, &why);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            start_state_ = ok ? StartState::running : StartState::failed;
            start_error_ = why;
        }
        started_.notify_all();
        while (ok && !quit_.load(std::memory_order_acquire)) {
            SDL_Event ev;
            if (SDL_WaitEventTimeout(&ev, 100) != 0) {
                handle(ev);
                while (SDL_PollEvent(&ev) != 0) handle(ev);
            }
            if (foreign_ && !window_gone_ && foreign_window_gone()) lose_foreign_window();
            if ((latest_.load(std::memory_order_acquire) & FRESH) != 0) {
                shown_ = latest_.exchange(shown_, std::memory_order_acq_rel) & INDEX;
                upload(snapshots_[shown_]);
                redraw();
            }
        }
        std::lock_guard<std::mutex> hold(shutdown_);
        teardown();
    }

    void wake_presenter() {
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
        const uint64_t one = 1;
        if (write(key_fd_, &one, sizeof one) < 0) return;  // it is readable already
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
    }

    // The window's owner destroyed it: nothing more is drawn, and the run
    // ends as when a window is closed.
    void lose_foreign_window() {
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
        uint32_t xid = 0;
        bool is_root = false;
        if (!foreign_window_find(requested, &xid, &is_root, why)) return false;
        // Before SDL's video, so that SDL's own handler passes errors on to
        // this one and puts it back, not Xlib's, when SDL shuts down.
        foreign_window_watch(is_root ? 0 : xid);
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(why);
        video_up_ = true;
        on_x11_connection_lost(on_connection_broken);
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
        if (!start_video(why)) return false;
        video_up_ = true;
        if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) {
            on_x11_connection_lost(on_connection_broken);
        }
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
            const int scale = window_scale();
            width *= scale;
            height *= scale;
        }
        window_ = SDL_CreateWindow("quadweb", position, position, width, height, flags);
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
        if (const char* chosen = SDL_GetHint(SDL_HINT_RENDER_DRIVER); chosen != nullptr && *chosen) {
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
        if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        return renderer_ != nullptr;
    }

    // The software renderer draws into the window's surface, which SDL backs
    // with an OpenGL texture unless told otherwise: the very cost avoided.
    // (SDL_FRAMEBUFFER_ACCELERATION in the environment still wins.)
    static void show_without_opengl() {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }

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
        if ((info.flags & SDL_RENDERER_SOFTWARE) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
            return false;
        }
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int GL_RENDERER = 0x1F01;
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        if (get_string == nullptr) return false;
        return gl_renderer_is_software(reinterpret_cast<const char*>(get_string(GL_RENDERER)));
    }

    void upload(const uint8_t* pixels) {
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

    static bool start_video(std::string* why) {
        if (const char* forced = SDL_getenv("SDL_VIDEODRIVER"); forced != nullptr && *forced) {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            *why = SDL_GetError();
            return false;
        }
        std::string reasons;
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const std::string name = SDL_GetVideoDriver(i);
            if (name == "offscreen" || name == "dummy" || name == "evdev") continue;
            if (name == "x11" && SDL_getenv("DISPLAY") == nullptr) continue;
            if (name == "wayland" && SDL_getenv("WAYLAND_DISPLAY") == nullptr) continue;
            if (name == "KMSDRM" && !on_virtual_console()) continue;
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

    static int window_scale() {
        SDL_Rect area;
        if (SDL_GetDisplayUsableBounds(0, &area) != 0) {
            SDL_DisplayMode mode;
            if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return 1;
            area.w = mode.w;
            area.h = mode.h;
        }
        return std::max(1, std::min(area.w / SCREEN_WIDTH, area.h / SCREEN_HEIGHT));
    }

    bool fail(std::string* why) {
        *why = SDL_GetError();
        if (why->empty()) *why = "unknown SDL error";
        return false;
    }

    void redraw() {
        if (window_gone_) return;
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
            case SDL_SYSWMEVENT:
                if (!window_gone_ && foreign_window_destroyed_by(ev)) lose_foreign_window();
                break;
            case SDL_QUIT: queue_key(KEY_ESCAPE); break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) queue_key(KEY_ESCAPE);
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
    const int key_fd_;  // readable while keys wait in the queue
    std::thread presenter_;
    unsigned spare_ = 0;
    // Handed between the threads.
    alignas(64) uint8_t snapshots_[3][FRAMEBUFFER_SIZE] = {};
    std::atomic<unsigned> latest_{1};
    std::atomic<bool> quit_{false};
    Uint32 wake_event_ = 0;  // set before the presenter says it has started
    std::mutex shutdown_;
    // Start-up and keystrokes, under mutex_.
    std::mutex mutex_;
    std::condition_variable started_;
    StartState start_state_ = StartState::starting;
    std::string start_error_;
    static constexpr int KEY_QUEUE = 64;
    uint16_t key_queue_[KEY_QUEUE] = {};
    int key_count_ = 0;
    // The presenter's side: everything SDL.
    unsigned shown_ = 2;
    bool video_up_ = false;
    bool foreign_ = false;      // the window is someone else's
    bool window_gone_ = false;  // ... and they destroyed it
    SDL_Window* window_ = nullptr;
    SDL_Window* wakeup_window_ = nullptr;  // foreign: takes SDL's wake-up messages
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
};

}  // namespace

std::unique_ptr<Display> open_sdl_display(bool fullscreen, DisplayEvents& events, std::string* why) {
    auto d = std::make_unique<SdlDisplay>(events);
    if (!d->open({fullscreen ? Target::fullscreen : Target::window, 0}, why)) return nullptr;
    return d;
}

std::unique_ptr<Display> open_sdl_foreign_display(uint32_t window, DisplayEvents& events,
                                                  std::string* why) {
    auto d = std::make_unique<SdlDisplay>(events);
    if (!d->open({Target::foreign, window}, why)) return nullptr;
    return d;
}
