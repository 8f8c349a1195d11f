// Something that looks at the picture while the run goes on (a recording, a
// progress report). It is told at the frame boundaries whose count of frames
// drawn is a multiple of its interval, from the first boundary (0 frames) on,
// but not at the boundary where the run stops. With none registered a frame
// pays one test for them. An observer that cannot go on (its file could not
// be written) returns false, and the run stops there (RunEnd::output_failed).
//
// When the run draws on several threads, an observer that looks at the
// picture is told on whichever thread has just brought the picture to that
// count of frames (never two at once, and the picture holds still until it
// returns); one that only counts is told on the drawing thread, as frames are
// asked for.
#pragma once

#include <stdint.h>

class FrameObserver {
public:
    virtual bool on_frames(uint64_t frames_drawn) = 0;
    // Whether on_frames reads the framebuffer.
    virtual bool looks_at_picture() const { return true; }

protected:
    ~FrameObserver() = default;
};

constexpr int MAX_FRAME_OBSERVERS = 4;

// Registers an observer (every >= 1), which takes effect at the next
// graphics_open. Returns false when MAX_FRAME_OBSERVERS are registered.
bool run_observe_frames(FrameObserver* observer, uint32_t every);
void run_clear_frame_observers();
