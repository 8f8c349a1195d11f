// The SDL side of the display: a window of our own (full screen, or at a
// whole-number scale) or an X11 window that another program owns, its
// renderer and texture, the pictures shown in it and its events read. Used on
// one thread only, the one that shows (the SDL display's presenter).
#pragma once

#include <SDL.h>
#include <stdint.h>

#include <string>

class SdlWindow {
public:
    // What the window tells whoever shows in it, on the thread that shows.
    class Listener {
    public:
        // A keystroke (16-bit code, never 0); Escape when the window is
        // closed or destroyed.
        virtual void window_key(uint16_t code) = 0;
        // The display went away (the Wayland compositor ended).
        virtual void window_display_lost() = 0;

    protected:
        ~Listener() = default;
    };

    explicit SdlWindow(Listener& listener) : listener_(listener) {}
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;

    // Before opening: the window's title.
    void set_title(const std::string& title) { title_ = title; }

    // Starts SDL's video and opens a window of our own. wayland_problem says
    // why SDL's Wayland driver cannot run here (empty: it can). False, with
    // the reason, when it cannot be opened.
    bool open_own(bool fullscreen, const std::string& wayland_problem, std::string* why);
    // Starts SDL's video and draws into X11 window `requested` (0: the root
    // window), which another program owns. A window that goes away while it
    // is opened opens all the same, already destroyed (its Escape queued).
    bool open_foreign(uint32_t requested, std::string* why);
    // Shuts the window and SDL down, whatever of them was opened.
    void close();

    // Whether SDL's video is up (a foreign window that went before it was
    // started has none: nothing to show, no events to wait for).
    bool video_up() const { return video_up_; }
    // The event type that wakes a thread waiting for SDL's events; 0 before
    // the video is up.
    Uint32 wake_event() const { return wake_event_; }
    // The descriptor of the display connection to wait on, or -1 where the
    // driver keeps it to itself.
    int connection_fd() const;

    // Shows a picture (FRAMEBUFFER_SIZE palette indices, row after row).
    void show(const uint8_t* pixels);
    // Acts on one of SDL's events.
    void handle(const SDL_Event& ev);
    // Notices a foreign window destroyed between events.
    void check_foreign_window();

private:
    bool set_up_in_foreign(uint32_t xid, bool is_root, std::string* why);
    bool create_renderer();
    bool opengl_is_software_here() const;
    void upload(const uint8_t* pixels);
    void redraw();
    bool compositor_lost();
    void lose_window();

    Listener& listener_;
    std::string title_ = "quadweb";
    Uint32 wake_event_ = 0;
    bool video_up_ = false;
    bool foreign_ = false;       // the window is someone else's
    bool window_gone_ = false;   // another client destroyed it
    bool display_lost_ = false;  // the Wayland compositor went away
    SDL_Window* window_ = nullptr;
    SDL_Window* wakeup_window_ = nullptr;  // foreign: takes SDL's wake-up messages
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
};
