// Something that looks at the picture while the run goes on (a recording, a
// progress report). It is told at the frame boundaries whose count of frames
// drawn is a multiple of its interval, from the first boundary (0 frames) on,
// but not at the boundary where the run stops. With none registered a frame
// pays one test for them.
#pragma once

#include <stdint.h>

class FrameObserver {
public:
    virtual void on_frames(uint64_t frames_drawn) = 0;

protected:
    ~FrameObserver() = default;
};

constexpr int MAX_FRAME_OBSERVERS = 4;

// Registers an observer (every >= 1), which takes effect at the next
// graphics_open. Returns false when MAX_FRAME_OBSERVERS are registered.
bool run_observe_frames(FrameObserver* observer, uint32_t every);
void run_clear_frame_observers();
