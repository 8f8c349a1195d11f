// The terminal display's pieces: the picture chafa is given, where it goes
// on the terminal, which of the terminal's modes is used, and how the
// terminal's input bytes become keystrokes.
#include <chafa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_loop.h"
#include "core/palette.h"
#include "core/random_control.h"
#include "core/services.h"
#include "host/display/terminal/terminal_keys.h"
#include "host/display/terminal/terminal_picture.h"
#include "host/run_control.h"
#include "raster/framebuffer.h"
#include "tests/unit/framebuffer_rows.h"

namespace {

uint32_t packed(const Rgb& c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// An environment as a NULL-terminated list of "NAME=value" strings.
class Env {
public:
    Env(std::initializer_list<const char*> vars) : strings_(vars.begin(), vars.end()) {
        for (std::string& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
    }
    char** envp() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Draws `frames` frames of the animation with seed `seed` into the framebuffer.
void draw_animation(int32_t seed, int64_t frames) {
    RunSettings s;
    s.display = DisplayKind::headless;
    s.frame_limit = frames;
    run_configure(s);
    random_force_seed(seed);
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    ASSERT_EQ(graphics_result(), GRAPHICS_OK);
    run_animation();
    graphics_close();
    random_force_seed(-1);
}

TEST(TerminalPicture, ChafaIsGivenTheFramebufferInPaletteColours) {
    draw_animation(1234, 300);
    const std::vector<uint8_t> drawn = framebuffer_rows();
    std::set<int> colours(drawn.begin(), drawn.end());
    ASSERT_EQ(colours, (std::set<int>{0, 1, 2, 4, 14})) << "the picture is not the web";

    std::vector<uint8_t> rgb(RGB_PICTURE_BYTES);
    framebuffer_to_rgb(drawn.data(), rgb.data());
    int wrong = 0;
    for (int32_t i = 0; i < FRAMEBUFFER_SIZE && wrong < 5; ++i) {
        const Rgb& want = palette_rgb[drawn[i]];
        const uint8_t* got = rgb.data() + 3 * i;
        if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
            ADD_FAILURE() << "pixel (" << i % SCREEN_WIDTH << ", " << i / SCREEN_WIDTH
                          << ") colour " << int{drawn[i]};
            ++wrong;
        }
    }
    // And cell by cell, as symbols are drawn: a cell's pixels are the
    // palette colours of the picture's pixels under it.
    std::vector<uint8_t> solid(FRAMEBUFFER_SIZE, 14);
    CellPixels cells;
    cells.resize(64, 24);  // 10 x 20 of the picture's pixels a cell
    uint8_t cell[CELL_PIXELS * CELL_PIXELS * 3];
    cells.scale_cell(solid.data(), 5, 7, cell, CELL_PIXELS * 3);
    for (int i = 0; i < CELL_PIXELS * CELL_PIXELS; ++i) {
        ASSERT_EQ(cell[3 * i], palette_rgb[14].r) << i;
        ASSERT_EQ(cell[3 * i + 1], palette_rgb[14].g) << i;
        ASSERT_EQ(cell[3 * i + 2], palette_rgb[14].b) << i;
    }
    Env env{"TERM=xterm-256color", "COLORTERM=truecolor"};
    TerminalPicture picture(env.envp(), false);
    picture.resize(100, 40, 0, 0);
    picture.render(drawn.data());
    EXPECT_FALSE(picture.output().empty());
}

// A picture of four solid quadrants must come out of chafa as the same four
// colours in the same places: the pixel layout and channel order agree.
TEST(TerminalPicture, CanvasCellsShowThePaletteColoursWhereTheyAre) {
    const int quadrant_colour[2][2] = {{4, 2}, {1, 14}};  // [top/bottom][left/right]
    std::vector<uint8_t> quadrants(FRAMEBUFFER_SIZE);
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            quadrants[y * SCREEN_WIDTH + x] = static_cast<uint8_t>(
                quadrant_colour[y >= SCREEN_HEIGHT / 2][x >= SCREEN_WIDTH / 2]);
        }
    }
    Env env{"TERM=xterm-256color", "COLORTERM=truecolor"};
    TerminalPicture picture(env.envp(), false);
    ASSERT_EQ(picture.mode(), TerminalMode::truecolor);
    picture.resize(16, 6, 0, 0);  // fits 16 x 6 cells
    picture.render(quadrants.data());
    const PictureArea& a = picture.area();
    ASSERT_EQ(a.cols, 16);
    ASSERT_EQ(a.rows, 6);
    for (int cy : {0, a.rows - 1}) {
        for (int cx : {0, a.cols - 1}) {
            const uint32_t want =
                packed(palette_rgb[quadrant_colour[cy >= a.rows / 2][cx >= a.cols / 2]]);
            const TerminalCell& cell = picture.cells()[static_cast<size_t>(cy) * a.cols + cx];
            const int32_t fg = cell.fg;
            const int32_t bg = cell.bg;
            // A solid cell shows the colour as its background (a blank
            // symbol) or as its ink (a full one).
            const bool shown = (static_cast<uint32_t>(bg) & 0xFFFFFF) == want ||
                               (static_cast<uint32_t>(fg) & 0xFFFFFF) == want;
            EXPECT_TRUE(shown) << "cell (" << cx << ", " << cy << ") wants " << std::hex << want
                               << ", has ink " << fg << " on " << bg;
        }
    }
}

// Symbols are placed row by row with the cursor: a line break would scroll
// the screen when the picture reaches the bottom line.
TEST(TerminalPicture, SymbolRowsArePlacedByTheCursorNotByLineBreaks) {
    draw_animation(77, 100);
    Env env{"TERM=screen"};
    TerminalPicture picture(env.envp(), false);
    ASSERT_EQ(picture.mode(), TerminalMode::colors256);
    picture.resize(30, 12, 0, 0);
    const PictureArea a = picture.area();
    picture.render(framebuffer_rows().data(), true);
    const std::string& out = picture.output();
    EXPECT_EQ(out.find('\n'), std::string::npos);
    EXPECT_EQ(out.rfind("\x1b[2J", 0), 0u) << "clearing comes first";
    for (int r = 0; r < a.rows; ++r) {
        const std::string seq =
            "\x1b[" + std::to_string(a.top + r + 1) + ";" + std::to_string(a.left + 1) + "H";
        EXPECT_NE(out.find(seq), std::string::npos) << "row " << r;
    }
    const std::string below = "\x1b[" + std::to_string(a.top + a.rows + 1) + ";";
    EXPECT_EQ(out.find(below), std::string::npos) << "a row too many";
    EXPECT_NE(out.find("\x1b[38;5;"), std::string::npos) << "no 256-colour ink";
}

// A terminal as far as the picture's output needs one: a grid of cells, each
// holding the symbol written there and the colours it was written in, a
// cursor, and the sequences the output uses (placing and moving the cursor,
// clearing, colours). Anything else fails the test.
class Screen {
public:
    Screen(int cols, int rows) : cols_(cols), rows_(rows), cells_(size_t(cols) * rows) {}

    struct Cell {
        std::string symbol = " ";
        std::string fg = "default";
        std::string bg = "default";
        bool operator==(const Cell&) const = default;
    };

    void feed(const std::string& bytes) {
        size_t i = 0;
        while (i < bytes.size()) {
            if (bytes[i] == '\x1b') {
                i = sequence(bytes, i);
                continue;
            }
            const unsigned char lead = static_cast<unsigned char>(bytes[i]);
            const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            ASSERT_GE(lead, 0x20u) << "a control byte at " << i;
            ASSERT_TRUE(row_ >= 0 && row_ < rows_ && col_ >= 0 && col_ < cols_)
                << "a symbol written off the screen at " << row_ << ", " << col_;
            Cell& c = cells_[size_t(row_) * cols_ + col_];
            c = {bytes.substr(i, n), fg_, bg_};
            ++written_;
            ++col_;
            i += n;
        }
    }

    const Cell& at(int col, int row) const { return cells_[size_t(row) * cols_ + col]; }
    bool operator==(const Screen& o) const { return cells_ == o.cells_; }
    int written() const { return written_; }

    // Where the screens differ, for a failure's message.
    std::string differences(const Screen& o) const {
        std::ostringstream d;
        int count = 0;
        for (int y = 0; y < rows_; ++y) {
            for (int x = 0; x < cols_; ++x) {
                const Cell& a = at(x, y);
                const Cell& b = o.at(x, y);
                if (a == b) continue;
                if (++count <= 5) {
                    d << "(" << x << ", " << y << "): " << a.symbol << " " << a.fg << "/" << a.bg
                      << " vs " << b.symbol << " " << b.fg << "/" << b.bg << "\n";
                }
            }
        }
        return std::to_string(count) + " cells differ\n" + d.str();
    }

private:
    size_t sequence(const std::string& b, size_t i) {
        if (b.compare(i, 2, "\x1b[") != 0) {
            ADD_FAILURE() << "an unexpected escape at " << i;
            return b.size();
        }
        size_t j = i + 2;
        while (j < b.size() && (std::isdigit(static_cast<unsigned char>(b[j])) || b[j] == ';')) ++j;
        if (j >= b.size()) {
            ADD_FAILURE() << "a sequence cut short at " << i;
            return b.size();
        }
        std::vector<int> p;
        std::string params = b.substr(i + 2, j - i - 2);
        size_t at = 0;
        while (at <= params.size() && !params.empty()) {
            const size_t semi = std::min(params.find(';', at), params.size());
            p.push_back(semi > at ? std::stoi(params.substr(at, semi - at)) : 0);
            at = semi + 1;
        }
        switch (b[j]) {
            case 'H':
                row_ = (p.size() > 0 ? p[0] : 1) - 1;
                col_ = (p.size() > 1 ? p[1] : 1) - 1;
                break;
            case 'C': col_ += p.empty() ? 1 : p[0]; break;
            case 'J':
                EXPECT_EQ(p, std::vector<int>{2});
                std::fill(cells_.begin(), cells_.end(), Cell{});
                break;
            case 'm': colours(p); break;
            default: ADD_FAILURE() << "an unexpected sequence " << b.substr(i, j - i + 1);
        }
        return j + 1;
    }

    void colours(const std::vector<int>& p) {
        if (p.empty()) {
            fg_ = bg_ = "default";
            return;
        }
        for (size_t k = 0; k < p.size(); ++k) {
            const int v = p[k];
            if (v == 0) {
                fg_ = bg_ = "default";
            } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                (v == 38 ? fg_ : bg_) = "256:" + std::to_string(p[k + 2]);
                k += 2;
            } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                (v == 38 ? fg_ : bg_) = "rgb:" + std::to_string(p[k + 2]) + "," +
                                        std::to_string(p[k + 3]) + "," + std::to_string(p[k + 4]);
                k += 4;
            } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
                fg_ = "16:" + std::to_string(v);
            } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
                bg_ = "16:" + std::to_string(v);
            } else if (v == 39) {
                fg_ = "default";
            } else if (v == 49) {
                bg_ = "default";
            } else {
                ADD_FAILURE() << "an unexpected colour parameter " << v;
            }
        }
    }

    int cols_;
    int rows_;
    std::vector<Cell> cells_;
    int row_ = 0;
    int col_ = 0;
    std::string fg_ = "default";
    std::string bg_ = "default";
    int written_ = 0;
};

// The web as it grows a few frames at a time.
class Animation {
public:
    explicit Animation(int32_t seed) {
        RunSettings s;
        s.display = DisplayKind::headless;
        run_configure(s);
        random_force_seed(seed);
        graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
        animation_start(&state_);
    }
    ~Animation() {
        graphics_close();
        random_force_seed(-1);
    }
    const std::vector<uint8_t>& step(int frames) {
        for (int i = 0; i < frames; ++i) animation_step(&state_);
        picture_ = framebuffer_rows();
        return picture_;
    }

private:
    AnimationState state_;
    std::vector<uint8_t> picture_;
};

// Redraws that send only the changed cells must leave the terminal exactly
// as one full redraw of the same picture does, whatever the mode, the size
// and the frames between redraws (one, as at 25 frames a second, to many).
TEST(TerminalPicture, IncrementalRedrawsLeaveTheScreenAsOneFullRedraw) {
    struct Case {
        const char* term;
        const char* colorterm;
        int cols, rows;
        std::vector<int> steps;  // frames before each redraw, in turn
    };
    const Case cases[] = {
        {"TERM=screen", nullptr, 80, 24, {1, 1, 2, 1, 5, 1, 40, 1, 1, 300, 1, 3}},
        {"TERM=xterm-256color", "COLORTERM=truecolor", 80, 24, {1, 1, 3, 20, 1, 200, 1}},
        {"TERM=linux", nullptr, 80, 24, {1, 2, 1, 30, 1, 400, 1}},
        {"TERM=screen", nullptr, 131, 41, {1, 1, 7, 1, 90, 1, 1}},  // cells of uneven pixels
        {"TERM=screen", nullptr, 23, 9, {1, 1, 50, 1, 500, 1}},

        {"TERM=screen", nullptr, 400, 150, {1, 1, 25, 1}},  // more cells than pixels across
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.cols) + "x" +
                     std::to_string(c.rows));
        Env env = c.colorterm ? Env{c.term, c.colorterm} : Env{c.term};
        TerminalPicture incremental(env.envp(), false);
        incremental.resize(c.cols, c.rows, 0, 0);
        Screen screen(c.cols, c.rows);
        Animation web(4242);
        incremental.render(web.step(0).data(), true);
        screen.feed(incremental.output());
        std::vector<uint8_t> last;
        int redraw = 0;
        for (int frames : c.steps) {
            last = web.step(frames);
            incremental.render(last.data());
            screen.feed(incremental.output());

            TerminalPicture full(env.envp(), false);
            full.resize(c.cols, c.rows, 0, 0);
            full.render(last.data(), true);
            Screen fresh(c.cols, c.rows);
            fresh.feed(full.output());
            ASSERT_TRUE(screen == fresh)
                << "after redraw " << redraw << ": " << screen.differences(fresh);
            ASSERT_EQ(incremental.cells(), full.cells()) << "after redraw " << redraw;
            ++redraw;
        }
    }
}

// A redraw where nothing changed writes nothing; one after a single short
// line writes only cells along that line, and fewer than a full redraw by
// far.
TEST(TerminalPicture, ARedrawWritesOnlyTheCellsThatChanged) {
    draw_animation(99, 400);
    std::vector<uint8_t> picture = framebuffer_rows();
    Env env{"TERM=screen"};
    TerminalPicture p(env.envp(), false);
    p.resize(80, 24, 0, 0);
    const PictureArea a = p.area();  // 64 x 24 cells of 10 x 20 pixels
    p.render(picture.data(), true);
    const size_t full = p.output().size();

    p.render(picture.data());
    EXPECT_EQ(p.output(), "") << "nothing changed";

    struct Line {
        int x1, y1, x2, y2;
        uint8_t colour;
    };
    const Line lines[] = {
        {100, 50, 160, 50, 15},    // across
        {300, 100, 300, 190, 9},   // down
        {400, 300, 455, 350, 12},  // slanting
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(std::to_string(l.x1) + "," + std::to_string(l.y1));
        for (int i = 0; i <= 100; ++i) {
            const int x = l.x1 + (l.x2 - l.x1) * i / 100;
            const int y = l.y1 + (l.y2 - l.y1) * i / 100;
            picture[size_t(y) * SCREEN_WIDTH + x] = l.colour;
        }
        p.render(picture.data());
        Screen screen(80, 24);
        screen.feed(p.output());
        ASSERT_GT(screen.written(), 0);
        EXPECT_LT(p.output().size(), full / 20);
        // Every written cell lies over the line (its box, one cell of slack
        // for the cells' shared edges).
        const int x0 = a.left + std::min(l.x1, l.x2) * a.cols / SCREEN_WIDTH - 1;
        const int x1 = a.left + std::max(l.x1, l.x2) * a.cols / SCREEN_WIDTH + 1;
        const int y0 = a.top + std::min(l.y1, l.y2) * a.rows / SCREEN_HEIGHT - 1;
        const int y1 = a.top + std::max(l.y1, l.y2) * a.rows / SCREEN_HEIGHT + 1;
        int outside = 0;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 80; ++x) {
                if (screen.at(x, y) == Screen::Cell{}) continue;
                if (x < x0 || x > x1 || y < y0 || y > y1) ++outside;
            }
        }
        EXPECT_EQ(outside, 0) << "cells written away from the line";
        p.render(picture.data());
        EXPECT_EQ(p.output(), "") << "nothing changed since";
    }
}

TEST(TerminalPicture, FitsTheTerminalKeepingFourByThree) {
    struct Case {
        int cols, rows, cell_w, cell_h;
        PictureArea want;
    };
    const Case cases[] = {
        {80, 24, 0, 0, {8, 0, 64, 24}},       // cells taken as 1:2, height-bound
        {40, 100, 0, 0, {0, 42, 40, 15}},     // width-bound, centred vertically
        {200, 50, 10, 20, {33, 0, 133, 50}},  // cell size told by the terminal
        {120, 40, 8, 16, {6, 0, 107, 40}},   {100, 60, 9, 9, {10, 0, 80, 60}},  // square cells
        {1, 1, 0, 0, {0, 0, 1, 1}},  // tiny terminals still get a cell
        {0, 0, 0, 0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        const PictureArea a = fit_picture(c.cols, c.rows, c.cell_w, c.cell_h);
        EXPECT_EQ(a.left, c.want.left) << c.cols << "x" << c.rows;
        EXPECT_EQ(a.top, c.want.top) << c.cols << "x" << c.rows;
        EXPECT_EQ(a.cols, c.want.cols) << c.cols << "x" << c.rows;
        EXPECT_EQ(a.rows, c.want.rows) << c.cols << "x" << c.rows;
    }
}

TEST(TerminalPicture, AHugeTerminalGetsNoMoreCellsThanThePictureNeeds) {
    // (terminal, cells, cell pixels, most cells): in symbols 2 x 4 picture
    // pixels a cell at least; in pixels, the picture's own 640 x 480 once.
    struct Case {
        const char* term;
        int cols, rows, cell_w, cell_h;
        int most_cols, most_rows;
    };
    const Case cases[] = {
        {"TERM=screen", 30000, 30000, 0, 0, 320, 120},
        {"TERM=screen", 10000, 10000, 0, 0, 320, 120},
        {"TERM=xterm-256color", 30000, 200, 8, 16, 320, 120},
        {"TERM=linux", 65535, 65535, 0, 0, 320, 120},
        {"TERM=foot", 30000, 30000, 0, 0, 64, 24},  // sixel, cells of 10 x 20 assumed
        {"TERM=foot", 30000, 30000, 8, 16, 80, 30},
        {"TERM=xterm-kitty", 20000, 20000, 1, 2, 640, 240},
    };
    draw_animation(5, 300);
    const std::vector<uint8_t> drawn = framebuffer_rows();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.cols) + "x" +
                     std::to_string(c.rows));
        Env env{c.term};
        TerminalPicture picture(env.envp(), false);
        picture.resize(c.cols, c.rows, c.cell_w, c.cell_h);
        const PictureArea a = picture.area();
        EXPECT_LE(a.cols, c.most_cols);
        EXPECT_LE(a.rows, c.most_rows);
        EXPECT_GE(a.cols, c.most_cols * 9 / 10)
            << "the picture should still be as large as it can be";
        // Centred in the whole terminal.
        EXPECT_EQ(a.left, (c.cols - a.cols) / 2);
        picture.render(drawn.data());
        EXPECT_LT(picture.output().size(), size_t{16} << 20);
    }
}

TEST(TerminalPicture, ModeFollowsTheTerminalsDescription) {
    struct Case {
        std::vector<const char*> env;
        bool sixel_reported;
        TerminalMode want;
    };
    const Case cases[] = {
        {{"TERM=xterm-kitty"}, false, TerminalMode::kitty},
        {{"TERM=foot"}, false, TerminalMode::sixel},
        {{"TERM=xterm-256color"}, true, TerminalMode::sixel},
        {{"TERM=xterm-256color", "COLORTERM=truecolor"}, false, TerminalMode::truecolor},
        {{"TERM=screen"}, false, TerminalMode::colors256},
        {{"TERM=linux"}, false, TerminalMode::colors16},
    };
    for (const Case& c : cases) {
        std::vector<char*> envp;
        std::vector<std::string> strings(c.env.begin(), c.env.end());
        for (std::string& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        EXPECT_EQ(detect_terminal_mode(envp.data(), c.sixel_reported), c.want) << c.env[0];
    }
}

TEST(TerminalKeys, BytesBecomeKeystrokes) {
    struct Case {
        std::string bytes;
        std::vector<uint16_t> codes;
        bool interrupt;
        bool attributes;
        bool sixel;
    };
    const Case cases[] = {
        {"q", {0x0071}, false, false, false},
        {"ab", {0x0061, 0x0062}, false, false, false},
        {std::string(1, '\0'), {0x0300}, false, false, false},  // never a code of 0
        {"\x1b", {0x011B}, false, false, false},
        {"\r", {0x1C0D}, false, false, false},
        {"\x1b[A", {0xFF00}, false, false, false},  // a cursor key is one key
        {"\x1b[15~x", {0xFF00, 0x0078}, false, false, false},
        {"\x1bOP", {0xFF00}, false, false, false},
        {"\x1b[1;5", {0xFF00}, false, false, false},     // cut short
        {"\x03", {}, true, false, false},                // Ctrl-C is no keystroke
        {"\x1b[?1;2c", {}, false, true, false},          // attributes reply, no sixel
        {"\x1b[?63;1;2;4;6;9c", {}, false, true, true},  // ... listing sixel
        {"\x1b[?64;14c", {}, false, true, false},        // 14 is not 4
        {"\x1b[?4cz", {0x007A}, false, true, true},      // and a key after it
    };
    for (const Case& c : cases) {
        TerminalKeys keys;
        terminal_keys(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &keys);
        const std::vector<uint16_t> got(keys.codes, keys.codes + keys.count);
        EXPECT_EQ(got, c.codes) << testing::PrintToString(c.bytes);
        EXPECT_EQ(keys.interrupt, c.interrupt) << testing::PrintToString(c.bytes);
        EXPECT_EQ(keys.attributes, c.attributes) << testing::PrintToString(c.bytes);
        EXPECT_EQ(keys.sixel, c.sixel) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
