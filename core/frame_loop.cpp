#include "core/frame_loop.h"

#include "core/figures.h"
#include "core/services.h"

FrameTaker animation_frame_taker = nullptr;

namespace {

// The generator of the services.
struct ServiceRandom {
    int16_t operator()() { return random_next(); }
};

// Draws a figure's closed outline through the services: sides 0-3, 1-0, 2-1,
// 3-2, in the colour stamped on vertex 0; nothing when the frame was taken.
struct ServiceOutline {
    bool taken;
    void operator()(const Point* q) {
        if (taken) return;
        set_color(q[0].color);
        draw_line(q[0].x, q[0].y, q[3].x, q[3].y);
        draw_line(q[1].x, q[1].y, q[0].x, q[0].y);
        draw_line(q[2].x, q[2].y, q[1].x, q[1].y);
        draw_line(q[3].x, q[3].y, q[2].x, q[2].y);
    }
};

}  // namespace

void animation_start(AnimationState* a) {
    random_seed(static_cast<uint16_t>(clock_ticks() & 0xFFFF));
    setup_figures(a->points, a->step_x, a->step_y);
}

bool animation_step(AnimationState* a) {
    if (key_waiting() != 0) {
        read_key();
        return false;
    }
    ServiceRandom random;
    ServiceOutline outline{animation_frame_taker != nullptr && animation_frame_taker(a)};
    animation_frame(a, random, outline);
    return true;
}

// The state lives on this call's stack for exactly the run.
void run_animation() {
    AnimationState a;
    animation_start(&a);
    while (animation_step(&a)) {
    }
}
