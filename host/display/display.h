// The one contract between the run and a display backend (an SDL window, a
// terminal, nothing at all). The run owns one Display while graphics mode is
// active; the backend is given a DisplayEvents when it opens and tells the
// run everything through it: keystrokes, an ending signal typed as input, the
// loss of the display.
#pragma once

#include <stdint.h>

// What a backend reports to the run.
class DisplayEvents {
public:
    // A keystroke (16-bit code, never 0). Called on the drawing thread, from
    // within present, poll_input or wait_input.
    virtual void key(uint16_t code) = 0;
    // Input that ends the run as signal `signo` would (Ctrl-C typed in a raw
    // terminal is SIGINT; a terminal that hung up is SIGHUP). Drawing thread.
    virtual void ended_by_signal(int signo) = 0;
    // The display went away (its server ended, the connection broke): the
    // run ends at its next frame boundary or wait. Safe from any thread.
    virtual void lost() = 0;

protected:
    ~DisplayEvents() = default;
};

class Display {
public:
    virtual ~Display() = default;
    // Shows the framebuffer as it is now (read with framebuffer_copy_rows).
    virtual void present() = 0;
    // Reports every keystroke that has arrived, without waiting.
    virtual void poll_input() = 0;
    // Waits up to timeout_ms for input, reporting what arrives.
    virtual void wait_input(int timeout_ms) = 0;
    // Whether keystrokes can arrive at all.
    virtual bool has_keyboard() const = 0;
};
