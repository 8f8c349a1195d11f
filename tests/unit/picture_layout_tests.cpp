// Where the Windows saver puts the picture on each monitor (win/picture_layout.*,
// plain arithmetic, checked here on its own): the arrangements wine under a
// virtual X server cannot make (a monitor left of or above the primary, so
// that the virtual screen starts below zero; a monitor smaller than the
// picture; more monitors than the saver draws on).
#include <gtest/gtest.h>

#include <vector>

#include "win/picture_layout.h"

namespace {

struct Place {
    int left, top, width, height;  // the picture's rectangle in the saver's window
    bool operator==(const Place&) const = default;
};

std::vector<Place> places(const std::vector<PixelRect>& monitors, PixelRect covered) {
    WindowLayout out[MAX_MONITORS];
    const int n = monitor_layouts(monitors.data(), static_cast<int>(monitors.size()), covered, out);
    std::vector<Place> found;
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].width, covered.right - covered.left);
        EXPECT_EQ(out[i].height, covered.bottom - covered.top);
        found.push_back({out[i].left, out[i].top, out[i].picture_width, out[i].picture_height});
    }
    return found;
}

struct Case {
    const char* name;
    std::vector<PixelRect> monitors;
    PixelRect covered;
    std::vector<Place> want;
};

TEST(PictureLayout, EachMonitorHasThePictureCentredAtItsOwnScale) {
    const std::vector<Case> cases = {
        {"one monitor, 1x with odd bars",
         {{0, 0, 805, 603}},
         {0, 0, 805, 603},
         {{82, 61, 640, 480}}},
        {"side by side, 1x and 2x",
         {{0, 0, 805, 603}, {805, 0, 2090, 967}},
         {0, 0, 2090, 967},
         {{82, 61, 640, 480}, {807, 3, 1280, 960}}},
        // The primary at 0,0 with another to its left: the window starts at
        // -1920, so the primary's picture lies 1920 pixels into it.
        {"a monitor left of the primary",
         {{0, 0, 1920, 1080}, {-1920, 0, 0, 1200}},
         {-1920, 0, 1920, 1200},
         {{1920 + 320, 60, 1280, 960}, {320, 120, 1280, 960}}},
        {"a monitor above the primary, offset",
         {{0, 0, 1366, 768}, {200, -1440, 2760, 0}},
         {0, -1440, 2760, 768},
         {{363, 1440 + 144, 640, 480}, {200 + 320, 0, 1920, 1440}}},
        // Smaller than the picture: the largest 4:3 that fits, not cut off.
        {"a monitor smaller than the picture",
         {{0, 0, 1024, 768}, {1024, 0, 1344, 200}},
         {0, 0, 1344, 768},
         {{192, 144, 640, 480}, {1024 + 27, 0, 266, 200}}},
        {"an empty rectangle is skipped",
         {{0, 0, 640, 480}, {640, 0, 640, 480}},
         {0, 0, 640, 480},
         {{0, 0, 640, 480}}},
        {"no monitors", {}, {0, 0, 640, 480}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(places(c.monitors, c.covered), c.want);
    }
}

TEST(PictureLayout, AtMostTheMonitorsItDrawsOn) {
    std::vector<PixelRect> monitors;
    for (int i = 0; i < MAX_MONITORS + 3; ++i) monitors.push_back({i * 640, 0, i * 640 + 640, 480});
    const std::vector<Place> found = places(monitors, {0, 0, (MAX_MONITORS + 3) * 640, 480});
    ASSERT_EQ(found.size(), static_cast<size_t>(MAX_MONITORS));
    EXPECT_EQ(found.back(), (Place{(MAX_MONITORS - 1) * 640, 0, 640, 480}));
}

// The window and the preview: the whole scale where the picture fits, the
// largest 4:3 in a box smaller than it (unless a whole scale is asked for).
TEST(PictureLayout, TheWindowsOwnLayout) {
    struct WindowCase {
        int width, height;
        bool whole_scale;
        Place want;
    };
    for (const WindowCase& c : std::vector<WindowCase>{{640, 480, true, {0, 0, 640, 480}},
                                                       {1925, 1447, true, {2, 3, 1920, 1440}},
                                                       {1285, 967, false, {2, 3, 1280, 960}},
                                                       {152, 112, false, {1, 0, 149, 112}},
                                                       {97, 51, false, {14, 0, 68, 51}},
                                                       {300, 200, true, {-170, -140, 640, 480}}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const WindowLayout l = window_layout(c.width, c.height, c.whole_scale);
        EXPECT_EQ((Place{l.left, l.top, l.picture_width, l.picture_height}), c.want);
    }
}

}  // namespace
