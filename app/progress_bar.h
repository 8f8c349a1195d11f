// A one-line progress report on a terminal for long runs that write files:
// frames done of the total, the rate and the time left. It appears once the
// run has taken about a second and is wiped when the run ends.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <string>

#include "core/time_units.h"
#include "program/frame_observer.h"

// The line shown after `done` of `total` frames in `elapsed_ns`, at most
// `width` characters.
std::string progress_line(uint64_t done, uint64_t total, int64_t elapsed_ns, int width);

class ProgressBar final : public FrameObserver {
public:
    // Nothing is shown until `delay_ns` has passed; the line is redrawn at
    // most every `redraw_ns`.
    ProgressBar(std::FILE* out, uint64_t total, int width, int64_t delay_ns = NS_PER_SECOND,
                int64_t redraw_ns = 100000000);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    ~ProgressBar();  // clears the line

    bool on_frames(uint64_t frames_drawn) override;
    bool looks_at_picture() const override { return false; }
    // Wipes the line, if one is shown.
    void clear();

private:
    std::FILE* out_;
    uint64_t total_;
    int width_;
    int64_t delay_ns_;
    int64_t redraw_ns_;
    int64_t start_ns_ = -1;
    int64_t next_draw_ns_ = 0;
    bool shown_ = false;
};

// How often (in frames) a bar should look at the clock: about every
// hundredth of a second at `fps` (0: unpaced, a frame takes microseconds).
uint32_t progress_interval(int32_t fps);

// The width of the terminal on `fd`, or 80 when it cannot be told.
int terminal_columns(int fd);
