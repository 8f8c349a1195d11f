#include "platform/framebuffer.h"

#include <cstring>

alignas(64) uint8_t framebuffer[FRAMEBUFFER_SIZE];

void framebuffer_clear(uint8_t color) {
    std::memset(framebuffer, color, sizeof framebuffer);
}

void framebuffer_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    LineWalk w;
    if (!clip_line(x1, y1, x2, y2, &w)) return;
    // The walk stays on the screen, so the stores need no bounds checks: the
    // major axis moves the index every pixel, the minor axis on diagonal steps.
    // (An index, not a pointer: after the last pixel it may point past the
    // picture, which is harmless for an integer.)
    int32_t i = int32_t{w.y} * SCREEN_WIDTH + w.x;
    const int32_t major = w.x_major ? w.sx : SCREEN_WIDTH;
    const int32_t minor = w.x_major ? SCREEN_WIDTH : w.sx;
    int32_t e = w.error;
    for (int32_t n = w.count; n > 0; --n) {
        framebuffer[i] = color;
        i += major;
        if (e < 0) {
            e += w.inc_straight;
        } else {
            i += minor;
            e += w.inc_diagonal;
        }
    }
}
