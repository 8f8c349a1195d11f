// The frame loop: seeds the generator, sets up the figures and draws frames
// until a keystroke is waiting.
#pragma once

#include <stdint.h>

#include "core/animation_frame.h"
#include "core/figures.h"

// Runs the whole animation. Returns after it has read (consumed) a keystroke;
// the key is tested before the first frame and after every complete frame.
void run_animation();

// The same loop a frame at a time, for a platform whose own loop must not
// block (a web page draws between display frames). run_animation is exactly
// animation_start and then animation_step until it returns false, so both
// forms make the same calls in the same order. (The state, AnimationState,
// is in core/animation_frame.h.)

// Seeds the generator from the clock and sets up the start state.
void animation_start(AnimationState* a);

// The key test, then one frame: with a keystroke waiting, reads it and
// returns false (the run is over); otherwise draws every figure once and
// returns true.
bool animation_step(AnimationState* a);

// For a platform that draws frames itself from the state (the Linux host's
// renderer on several threads replays chunks of frames from the state at
// their start, with animation_frame). While it is set, animation_step calls
// it after the key test with the state the frame starts from; when it
// returns true, the frame's figures are moved and rebounded as always (the
// generator drawn from as always) but nothing is drawn: the platform has
// taken the frame. Null (the default): every frame is drawn.
using FrameTaker = bool (*)(const AnimationState* a);
extern FrameTaker animation_frame_taker;
