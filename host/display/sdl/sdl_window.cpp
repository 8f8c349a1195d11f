#include "host/display/sdl/sdl_window.h"

#include <algorithm>
#include <cstring>

#include "core/keystroke.h"
#include "core/palette.h"
#include "core/screen.h"
#include "host/display/sdl/foreign_window.h"
#include "host/display/sdl/renderer_choice.h"
#include "host/display/sdl/video_driver.h"
#include "host/display/sdl/wayland_connection.h"
#include "host/display/sdl/x11_connection.h"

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

bool fail(std::string* why) {
    *why = SDL_GetError();
    if (why->empty()) *why = "unknown SDL error";
    return false;
}

// Where the picture goes in a foreign window of w x h: 4:3, centred, at
// the largest whole-number scale that fits, or scaled down to fit in a
// window smaller than the picture (a settings dialog's preview).
SDL_Rect foreign_placement(int w, int h) {
    const int scale = std::min(w / SCREEN_WIDTH, h / SCREEN_HEIGHT);
    int pw = SCREEN_WIDTH * scale;
    int ph = SCREEN_HEIGHT * scale;
    if (scale < 1) {
        pw = std::min(w, h * SCREEN_WIDTH / SCREEN_HEIGHT);
        ph = pw * SCREEN_HEIGHT / SCREEN_WIDTH;
    }
    return SDL_Rect{(w - pw) / 2, (h - ph) / 2, pw, ph};
}

// The screen must show the 16 colours as they are: a screen of colours
// looked up in a palette (8-bit PseudoColor) would show other ones, or
// nothing, so it is refused as no graphics mode, like a screen that is
// not there. 15 bits a pixel and more show them (at 15 and 16 bits to
// within a step of the channel).
bool shows_sixteen_colours(std::string* why) {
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
void window_size(int* width, int* height) {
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

// The software renderer draws into the window's surface, which SDL backs
// with an OpenGL texture unless told otherwise: the very cost avoided.
// (SDL_FRAMEBUFFER_ACCELERATION in the environment still wins.)
void show_without_opengl() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

// Whether an OpenGL renderer's context is a rasterizer on the CPU. The
// renderer's context is current on this thread once it is made.
bool rasterizes_on_cpu(SDL_Renderer* renderer) {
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

}  // namespace

bool SdlWindow::open_own(bool fullscreen, const std::string& wayland_problem, std::string* why) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // ours end the run cleanly
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");        // never throttle drawing
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (!video_driver_start(wayland_problem, why)) return false;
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
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 SCREEN_WIDTH, SCREEN_HEIGHT);
    if (texture_ == nullptr) return fail(why);
    if (fullscreen) SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(window_);
    SDL_StopTextInput();
    return true;
}

// Into a window someone else made: SDL takes it over with
// SDL_CreateWindowFrom, which selects no events on it, so the resizes,
// exposures and the destruction are selected here. It is never shown,
// hidden, resized or given a cursor: the owner decides all that.
bool SdlWindow::open_foreign(uint32_t requested, std::string* why) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    foreign_ = true;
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

bool SdlWindow::set_up_in_foreign(uint32_t xid, bool is_root, std::string* why) {
    // Before SDL's video, so that SDL's own handler passes errors on to
    // this one and puts it back, not Xlib's, when SDL shuts down.
    foreign_window_watch(is_root ? 0 : xid);
    // X's driver whatever SDL_VIDEODRIVER says: the window is an X one.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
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
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 SCREEN_WIDTH, SCREEN_HEIGHT);
    if (texture_ == nullptr) return fail(why);
    SDL_StopTextInput();
    return true;
}

void SdlWindow::close() {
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

int SdlWindow::connection_fd() const {
    return window_ != nullptr ? x11_connection_fd(window_) : -1;
}

// The renderer: the one SDL_RENDER_DRIVER names when it is set; else the
// software renderer where OpenGL could only rasterize on the CPU
// (renderer_choice.h), told before OpenGL is even loaded where the X
// server or Mesa's variable says so, or else from the accelerated
// renderer's GL_RENDERER string once it is made; else the accelerated one.
bool SdlWindow::create_renderer() {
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

bool SdlWindow::opengl_is_software_here() const {
    if (mesa_forced_software(SDL_getenv("LIBGL_ALWAYS_SOFTWARE"))) return true;
    return std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0 &&
           !x11_has_direct_rendering(window_);
}

void SdlWindow::show(const uint8_t* pixels) {
    upload(pixels);
    redraw();
}

void SdlWindow::upload(const uint8_t* pixels) {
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

void SdlWindow::redraw() {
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

void SdlWindow::handle(const SDL_Event& ev) {
    switch (ev.type) {
        case SDL_KEYDOWN: listener_.window_key(key_code(ev.key.keysym)); break;
        case SDL_QUIT:
            if (!compositor_lost()) listener_.window_key(KEY_ESCAPE);
            break;
        case SDL_SYSWMEVENT:
            // Destroyed by another client: nothing is drawn any more, and
            // the run ends as when the window is closed.
            if (window_gone_) break;
            if (foreign_ ? foreign_window_destroyed_by(ev) : x11_window_destroyed(ev, window_)) {
                lose_window();
            }
            break;
        case SDL_WINDOWEVENT:
            if (ev.window.event == SDL_WINDOWEVENT_CLOSE && !compositor_lost())
                listener_.window_key(KEY_ESCAPE);
            if (ev.window.event == SDL_WINDOWEVENT_EXPOSED ||
                ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                redraw();
            }
            break;
        default: break;
    }
}

void SdlWindow::check_foreign_window() {
    if (foreign_ && !window_gone_ && foreign_window_gone()) lose_window();
}

// The Wayland compositor went away: SDL reads that as a request to quit,
// but the run ends as on any lost display. False on X11, whose loss Xlib
// reports itself.
bool SdlWindow::compositor_lost() {
    if (display_lost_) return true;
    if (!wayland_connection_failed(window_) && !wayland_compositor_gone()) return false;
    display_lost_ = true;
    listener_.window_display_lost();
    return true;
}

// Another client (the foreign window's owner) destroyed the window:
// nothing more is drawn, and the run ends as when a window is closed.
void SdlWindow::lose_window() {
    window_gone_ = true;
    listener_.window_key(KEY_ESCAPE);
}
