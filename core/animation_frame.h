// One frame of the animation as a function of its state: the figures and the
// generator's state in, the same after the frame and the frame's lines out.
//
// The frame loop (frame_loop.cpp) runs it with the generator of the services
// and draws through them; a platform may run the very same code from a copy
// of the state, with a copy of the generator's state and lines of its own
// (the Linux host replays chunks of frames on other threads that way). The
// state after a frame depends only on the state before it: drawing reads the
// figures and never changes them, and the generator is asked for the same
// numbers in the same order whoever draws.
#pragma once

#include <stdint.h>

#include "core/figures.h"

struct AnimationState {
    PointTable points;
    StepTable step_x;
    StepTable step_y;
};

namespace animation_frame_parts {

// Moves each vertex of figure f by its steps, holding it inside the screen,
// and stamps it with the figure's colour.
inline void move_figure(AnimationState* a, int16_t f) {
    for (int16_t v = 0; v < VERTEX_COUNT; ++v) {
        Point& p = a->points[f][v];
        p.color = figure_colors[f];
        int16_t t = static_cast<int16_t>(p.x + a->step_x[f][v]);
        p.x = t >= MAX_X ? MAX_X : t;
        if (p.x <= 0) p.x = 0;
        t = static_cast<int16_t>(p.y + a->step_y[f][v]);
        p.y = t >= MAX_Y ? MAX_Y : t;
        if (p.y <= 0) p.y = 0;
    }
}

// A fresh step of 1..MAX_STEP, drawn from the generator.
template <typename Random>
inline int16_t fresh_step(Random& random) {
    return static_cast<int16_t>(random() % MAX_STEP + 1);
}

// Gives every vertex of figure f that stands on an edge a fresh step pointing
// back into the screen: x before y, one random number for each edge touched.
template <typename Random>
inline void rebound_figure(AnimationState* a, int16_t f, Random& random) {
    for (int16_t v = 0; v < VERTEX_COUNT; ++v) {
        const Point& p = a->points[f][v];
        if (p.x == MAX_X) a->step_x[f][v] = static_cast<int16_t>(-fresh_step(random));
        if (p.x == 0) a->step_x[f][v] = fresh_step(random);
        if (p.y == MAX_Y) a->step_y[f][v] = static_cast<int16_t>(-fresh_step(random));
        if (p.y == 0) a->step_y[f][v] = fresh_step(random);
    }
}

}  // namespace animation_frame_parts

// One frame: for each figure in turn, its vertices moved, rebounded from the
// edges and its closed outline handed to `draw(const Point* q)`, which draws
// the sides 0-3, 1-0, 2-1, 3-2 in colour q[0].color. `random()` gives the
// generator's next number.
template <typename Random, typename Draw>
inline void animation_frame(AnimationState* a, Random& random, Draw& draw) {
    using namespace animation_frame_parts;
    for (int16_t f = 0; f < FIGURE_COUNT; ++f) {
        move_figure(a, f);
        rebound_figure(a, f, random);
        draw(static_cast<const Point*>(a->points[f]));
    }
}
