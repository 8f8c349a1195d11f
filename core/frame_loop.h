// The frame loop: seeds the generator, sets up the figures and draws frames
// until a keystroke is waiting.
#pragma once

#include <stdint.h>

// Runs the whole animation. Returns after it has read (consumed) a keystroke;
// the key is tested before the first frame and after every complete frame.
void run_animation();
