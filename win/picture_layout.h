// Where the picture lies in a window: centred at the largest whole scale
// that fits (a preview box smaller than the picture: the largest 4:3 that
// fits), black bars around it; and, for a screensaver's window over every
// monitor, the same on each monitor. Plain arithmetic, no Windows calls, so
// that the layouts can be checked on their own.
#pragma once

struct PixelRect {
    int left;
    int top;
    int right;  // one past the last column and row
    int bottom;
};

// The scale and where the picture lies in the client area, for the tests'
// probes and for the window's own drawing.
struct WindowLayout {
    int width;  // the client area
    int height;
    int left;  // the picture's rectangle in it
    int top;
    int picture_width;
    int picture_height;
};
WindowLayout window_layout(int client_width, int client_height, bool whole_scale);

// The most monitors a saver draws on; any more stay black.
constexpr int MAX_MONITORS = 16;

// A saver's window covers `covered` (the virtual screen: every monitor's
// rectangle, in screen coordinates); `monitors` are the `count` monitors'
// rectangles in the same coordinates. Writes the picture's place on each
// (at most MAX_MONITORS of them) into `out`, in the window's client
// coordinates, each centred on its monitor at the largest whole scale that
// fits it (a monitor smaller than the picture: the largest 4:3 that fits),
// and returns how many it wrote. Each layout's width and height are the
// window's client area.
int monitor_layouts(const PixelRect* monitors, int count, PixelRect covered,
                    WindowLayout out[MAX_MONITORS]);
