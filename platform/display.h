// A place to show the framebuffer and a source of keystrokes: an SDL window,
// nothing at all (headless), and later others. The services own one while
// graphics mode is active.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

class Display {
public:
    virtual ~Display() = default;
    // Shows the framebuffer as it is now (read with framebuffer_copy_rows).
    virtual void present() = 0;
    // Queues every keystroke that has arrived, without waiting.
    virtual void poll_input() = 0;
    // Waits up to timeout_ms for input, queueing what arrives.
    virtual void wait_input(int timeout_ms) = 0;
    // Whether keystrokes can arrive at all.
    virtual bool has_keyboard() const = 0;
};

// A display reports that it has been lost (its server went away); the run
// then ends at the next frame boundary or wait, as a runtime failure. Safe to
// call from any thread.
void display_lost();

enum class DisplayKind {
    fullscreen,  // SDL window covering the desktop
    window,      // SDL window at a whole-number scale
    headless,    // no display and no keyboard
    terminal,    // the terminal on standard output, drawn with chafa
};

// Opens a display of the given kind, or returns nullptr and says why in *why.
std::unique_ptr<Display> open_sdl_display(bool fullscreen, std::string* why);
std::unique_ptr<Display> open_headless_display();
std::unique_ptr<Display> open_terminal_display(std::string* why);
