#include "core/figures.h"

#include "core/services.h"

const int16_t figure_colors[FIGURE_COUNT] = {4, 2, 1, 14};

// Corner of each figure, indexed by figure number modulo 4: top left, top
// right, bottom right, bottom left.
static const int16_t corner_x[4] = {0, MAX_X, MAX_X, 0};
static const int16_t corner_y[4] = {0, 0, MAX_Y, MAX_Y};

void setup_figures(PointTable points, StepTable step_x, StepTable step_y) {
    for (int16_t f = 0; f < FIGURE_COUNT; ++f) {
        for (int16_t v = 0; v < VERTEX_COUNT; ++v) {
            Point& p = points[f][v];
            p.x = corner_x[f % 4];
            p.y = corner_y[f % 4];
            p.color = 0;
            step_x[f][v] = static_cast<int16_t>(random_next() % MAX_STEP + 1);
            step_y[f][v] = static_cast<int16_t>(random_next() % MAX_STEP + 1);
        }
    }
}
