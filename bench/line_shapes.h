// Sets of lines of one shape each, for timing the line drawing shape by
// shape: what one store path gains on the animation's lines it must not
// lose on lines of another kind. The same seed gives the same lines.
#pragma once

#include <stdint.h>

#include <random>
#include <vector>

enum class LineShape { short_lines, long_lines, steep, shallow, clipped };
inline constexpr LineShape LINE_SHAPES[] = {LineShape::short_lines, LineShape::long_lines,
                                            LineShape::steep, LineShape::shallow,
                                            LineShape::clipped};

struct ShapeLine {
    int16_t x1, y1, x2, y2;
};

inline const char* line_shape_name(LineShape shape) {
    switch (shape) {
        case LineShape::short_lines: return "short";
        case LineShape::long_lines: return "long";
        case LineShape::steep: return "steep";
        case LineShape::shallow: return "shallow";
        case LineShape::clipped: return "clipped";
    }
    return "?";
}

// `count` lines of the shape:
//   short    on the screen, each axis length 0..8;
//   long     on the screen, 400 pixels or more from end to end;
//   steep    on the screen, 40..479 down and at most a quarter of that across;
//   shallow  the same turned on its side;
//   clipped  end points up to 2,000 pixels outside the screen, crossing it.
inline std::vector<ShapeLine> line_shape_lines(LineShape shape, size_t count) {
    std::mt19937 rng(20261225u + static_cast<uint32_t>(shape));
    const auto in = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto on_screen = [](int x, int y) { return x >= 0 && x < 640 && y >= 0 && y < 480; };
    std::vector<ShapeLine> lines;
    while (lines.size() < count) {
        int x1 = in(0, 639), y1 = in(0, 479), x2 = 0, y2 = 0;
        switch (shape) {
            case LineShape::short_lines:
                x2 = x1 + in(-8, 8);
                y2 = y1 + in(-8, 8);
                break;
            case LineShape::long_lines:
                x2 = in(0, 639);
                y2 = in(0, 479);
                if ((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1) < 400 * 400) continue;
                break;
            case LineShape::steep: {
                const int down = in(40, 479);
                y2 = y1 + (in(0, 1) != 0 ? down : -down);
                x2 = x1 + in(-down / 4, down / 4);
                break;
            }
            case LineShape::shallow: {
                const int across = in(40, 639);
                x2 = x1 + (in(0, 1) != 0 ? across : -across);
                y2 = y1 + in(-across / 4, across / 4);
                break;
            }
            case LineShape::clipped: {
                // One end each side of the screen, both outside it.
                x1 = in(-2000, 2640), y1 = in(-2000, 2480);
                x2 = 639 - x1 + in(-300, 300), y2 = 479 - y1 + in(-300, 300);
                if (on_screen(x1, y1) || on_screen(x2, y2)) continue;
                // Through the screen: its middle is on it.
                if (!on_screen((x1 + x2) / 2, (y1 + y2) / 2)) continue;
                break;
            }
        }
        if (shape != LineShape::clipped && !(on_screen(x1, y1) && on_screen(x2, y2))) continue;
        lines.push_back({static_cast<int16_t>(x1), static_cast<int16_t>(y1),
                         static_cast<int16_t>(x2), static_cast<int16_t>(y2)});
    }
    return lines;
}
