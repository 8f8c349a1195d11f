// The frame limit, read as a keystroke the same way on every platform: every
// key test is a frame boundary (the first comes before any frame, each later
// one after one more), and the key test after the limit's frames reads as a
// stopped run's keystroke (KEY_STOP, core/keystroke.h), as if a key had been
// pressed there.
#pragma once

#include <stdint.h>

// Whether a run limited to `limit` frames (< 0: no limit) stops at the key
// test after `frames` frames.
inline bool frame_limit_reached(int64_t limit, uint64_t frames) {
    return limit >= 0 && frames >= static_cast<uint64_t>(limit);
}
