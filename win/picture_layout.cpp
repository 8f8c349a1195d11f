/*
 * Fits the picture into an area: window_layout does it for one rectangle at the origin, and
 * monitor_layouts calls it for each usable monitor, then shifts the result into the coordinates of
 * the one window that covers them.
 */
#include "win/picture_layout.h"

#include "core/screen.h"

WindowLayout window_layout(int width, int height, bool whole_scale) {
    WindowLayout l = {width, height, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
    int scale = width / SCREEN_WIDTH < height / SCREEN_HEIGHT ? width / SCREEN_WIDTH
                                                              : height / SCREEN_HEIGHT;
    // With whole_scale the picture never shrinks: in a smaller area its offsets go negative and
    // its edges are cut off evenly.
    if (scale >= 1 || whole_scale) {
        if (scale < 1) scale = 1;
        l.picture_width = SCREEN_WIDTH * scale;
        l.picture_height = SCREEN_HEIGHT * scale;
    } else if (width * SCREEN_HEIGHT <= height * SCREEN_WIDTH) {
        // Smaller than the picture (a preview box): the largest 4:3 that fits.
        l.picture_width = width;
        l.picture_height = width * SCREEN_HEIGHT / SCREEN_WIDTH;
    } else {
        l.picture_height = height;
        l.picture_width = height * SCREEN_WIDTH / SCREEN_HEIGHT;
    }
    l.left = (width - l.picture_width) / 2;
    l.top = (height - l.picture_height) / 2;
    return l;
}

int monitor_layouts(const PixelRect* monitors, int count, PixelRect covered,
                    WindowLayout out[MAX_MONITORS]) {
    int n = 0;
    for (int i = 0; i < count && n < MAX_MONITORS; ++i) {
        const PixelRect& m = monitors[i];
        if (m.right <= m.left || m.bottom <= m.top) continue;
        WindowLayout l = window_layout(m.right - m.left, m.bottom - m.top, false);
        // The covered corner can be negative: a monitor at -1920 with covered.left -1920 gets
        // offset 0.
        l.left += m.left - covered.left;
        l.top += m.top - covered.top;
        l.width = covered.right - covered.left;
        l.height = covered.bottom - covered.top;
        out[n++] = l;
    }
    return n;
}
