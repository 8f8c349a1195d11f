#include "core/frame_loop.h"

#include "core/figures.h"
#include "core/services.h"

// Moves each vertex of figure f by its steps, holding it inside the screen,
// and stamps it with the figure's colour.
static void move_figure(PointTable points, const StepTable step_x, const StepTable step_y,
                        int16_t f) {
    for (int16_t v = 0; v < VERTEX_COUNT; ++v) {
        Point& p = points[f][v];
        p.color = figure_colors[f];
        int16_t t = static_cast<int16_t>(p.x + step_x[f][v]);
        p.x = t >= MAX_X ? MAX_X : t;
        if (p.x <= 0) p.x = 0;
        t = static_cast<int16_t>(p.y + step_y[f][v]);
        p.y = t >= MAX_Y ? MAX_Y : t;
        if (p.y <= 0) p.y = 0;
    }
}

// A fresh step of 1..MAX_STEP, drawn from the generator.
static int16_t fresh_step() {
    return static_cast<int16_t>(random_next() % MAX_STEP + 1);
}

// Gives every vertex of figure f that stands on an edge a fresh step pointing
// back into the screen: x before y, one random number for each edge touched.
static void rebound_figure(const PointTable points, StepTable step_x, StepTable step_y, int16_t f) {
    for (int16_t v = 0; v < VERTEX_COUNT; ++v) {
        const Point& p = points[f][v];
        if (p.x == MAX_X) step_x[f][v] = static_cast<int16_t>(-fresh_step());
        if (p.x == 0) step_x[f][v] = fresh_step();
        if (p.y == MAX_Y) step_y[f][v] = static_cast<int16_t>(-fresh_step());
        if (p.y == 0) step_y[f][v] = fresh_step();
    }
}

// Draws the closed outline of figure f: sides 0-3, 1-0, 2-1, 3-2.
static void draw_figure(const PointTable points, int16_t f) {
    const Point* q = points[f];
    set_color(q[0].color);
    draw_line(q[0].x, q[0].y, q[3].x, q[3].y);
    draw_line(q[1].x, q[1].y, q[0].x, q[0].y);
    draw_line(q[2].x, q[2].y, q[1].x, q[1].y);
    draw_line(q[3].x, q[3].y, q[2].x, q[2].y);
}

void animation_start(AnimationState* a) {
    random_seed(static_cast<uint16_t>(clock_ticks() & 0xFFFF));
    setup_figures(a->points, a->step_x, a->step_y);
}

bool animation_step(AnimationState* a) {
    if (key_waiting() != 0) {
        read_key();
        return false;
    }
    for (int16_t f = 0; f < FIGURE_COUNT; ++f) {
        move_figure(a->points, a->step_x, a->step_y, f);
        rebound_figure(a->points, a->step_x, a->step_y, f);
        draw_figure(a->points, f);
    }
    return true;
}

// The state lives on this call's stack for exactly the run.
void run_animation() {
    AnimationState a;
    animation_start(&a);
    while (animation_step(&a)) {
    }
}
