// The frame loop: seeds the generator, sets up the figures and draws frames
// until a keystroke is waiting.
#pragma once

#include <stdint.h>

#include "core/figures.h"

// Runs the whole animation. Returns after it has read (consumed) a keystroke;
// the key is tested before the first frame and after every complete frame.
void run_animation();

// The same loop a frame at a time, for a platform whose own loop must not
// block (a web page draws between display frames). run_animation is exactly
// animation_start and then animation_step until it returns false, so both
// forms make the same calls in the same order.
struct AnimationState {
    PointTable points;
    StepTable step_x;
    StepTable step_y;
};

// Seeds the generator from the clock and sets up the start state.
void animation_start(AnimationState* a);

// The key test, then one frame: with a keystroke waiting, reads it and
// returns false (the run is over); otherwise draws every figure once and
// returns true.
bool animation_step(AnimationState* a);
