// What the program's entry can set and ask of the Linux services beyond the
// ten operations: which display to open, how many frames to draw and how
// fast, the signals that end a run, and the picture itself.
#pragma once

#include <stdint.h>

#include "platform/display.h"

struct RunSettings {
    DisplayKind display = DisplayKind::fullscreen;
    int64_t frame_limit = -1;  // frames to draw before the run stops; < 0: no limit
    int32_t fps = 0;           // frames a second at most; 0: unpaced
};

// Takes effect at the next graphics_open.
void host_configure(const RunSettings& settings);

// Why the last graphics_open could not open a display ("" when it could).
const char* host_display_error();

// How the run ended.
enum class RunEnd {
    running,      // not ended yet
    key,          // a keystroke (or the window closing) ended it
    frame_limit,  // the configured number of frames was drawn
    signal,       // SIGINT, SIGTERM or SIGHUP
    display_lost, // the display went away (its server ended or the connection broke)
};
RunEnd host_run_end();
int host_caught_signal();  // the signal that ended the run, or 0
uint64_t host_frames_drawn();

// Catches SIGINT, SIGTERM and SIGHUP: the run then ends at the next key test
// as if a key had been pressed.
void host_install_signal_handlers();

// Shows the current picture and waits, without spinning, for a keystroke (or
// the window closing, or a signal), then consumes it. Returns at once when
// there is no display or no keyboard.
void host_hold_picture();

// Something that looks at the picture while the run goes on (a recording, a
// progress report). It is told at the frame boundaries whose count of frames
// drawn is a multiple of its interval, from the first boundary (0 frames) on,
// but not at the boundary where the run stops. With none registered a frame
// pays one test for them.
class FrameObserver {
public:
    virtual void on_frames(uint64_t frames_drawn) = 0;

protected:
    ~FrameObserver() = default;
};
constexpr int MAX_FRAME_OBSERVERS = 4;
// Registers an observer (every >= 1), which takes effect at the next
// graphics_open. Returns false when MAX_FRAME_OBSERVERS are registered.
bool host_observe_frames(FrameObserver* observer, uint32_t every);
void host_clear_frame_observers();

// Queues a keystroke as the keyboard does; codes of 0 are not queued.
void key_buffer_push(uint16_t code);
void key_buffer_clear();

// Monotonic time in nanoseconds.
int64_t monotonic_ns();
