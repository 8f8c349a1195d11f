// The one contract between the run and a display backend (an SDL window, a
// terminal, nothing at all). The run owns one Display while graphics mode is
// active; the backend is given a DisplayEvents when it opens and tells the
// run everything through it: keystrokes, an ending signal typed as input, the
// loss of the display.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

// What a backend reports to the run, and how it learns that the run is
// ending while it waits.
class DisplayEvents {
public:
    // A keystroke (16-bit code, never 0). Called on the drawing thread, from
    // within present, poll_input or wait_input.
    virtual void key(uint16_t code) = 0;
    // Input that ends the run as signal `signo` would (Ctrl-C typed in a raw
    // terminal is SIGINT; a terminal that hung up is SIGHUP). Drawing thread.
    virtual void ended_by_signal(int signo) = 0;
    // The display went away (its server ended, the connection broke, the
    // terminal cannot be written to): the run ends at its next frame
    // boundary or wait. Safe from any thread.
    virtual void lost() = 0;
    // The display went away while the drawing thread was inside the backend,
    // in a library call that cannot return to the run: ends the process as
    // the run ends on a lost display (the message, no files left, status 1).
    // Safe in a signal handler.
    [[noreturn]] virtual void lost_at_once() = 0;
    // Whether the run is to end whatever the display does: a signal came, or
    // the display was lost. A backend that waits while it opens gives up.
    virtual bool ending() const = 0;
    // A descriptor that becomes readable, and stays so, once ending() is
    // true. A backend that waits polls it beside its own input; it never
    // reads it.
    virtual int ending_fd() const = 0;
    // The display, or one that failed to open, had to be left to a thread of
    // its own, stuck with a server that stopped answering: the process must
    // end with _exit, as exit's handlers might wait on the display libraries.
    // Drawing thread.
    virtual void left_behind() = 0;

protected:
    ~DisplayEvents() = default;
};

class Display {
public:
    virtual ~Display() = default;
    // Shows the framebuffer as it is now (read with framebuffer_copy_rows).
    // The run calls it only when the picture has changed since the last call;
    // showing it again when the window needs it (uncovered, resized) is the
    // backend's own business.
    virtual void present() = 0;
    // Reports every keystroke that has arrived, without waiting.
    virtual void poll_input() = 0;
    // Waits until input arrives, the run's ending_fd becomes readable or the
    // monotonic clock (monotonic_ns) reaches deadline_ns, whichever comes
    // first, and reports what arrived. May return early for no reason.
    virtual void wait_input(int64_t deadline_ns) = 0;
    // Whether keystrokes can arrive at all (without them wait_input need not
    // wait: the run then waits on its own).
    virtual bool has_keyboard() const = 0;
};

// What the run asks a backend to open.
struct DisplayRequest {
    // An X11 window that another program (a screensaver) owns; 0: the root
    // window. For the backend that draws into such a window.
    uint32_t window = 0;
    // The first web's seed when it was drawn at random, for a title that lets
    // the run be repeated; < 0: none drawn.
    int32_t random_seed = -1;
};

// What each backend gives: the open display, or nullptr with the reason in
// *why. `events` outlives the display.
using DisplayOpener = std::unique_ptr<Display> (*)(const DisplayRequest& request,
                                                   DisplayEvents& events, std::string* why);
