// The terminal display's pieces: the picture chafa is given, where it goes
// on the terminal, which of the terminal's modes is used, and how the
// terminal's input bytes become keystrokes.
#include <chafa.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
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

    Env env{"TERM=xterm-256color", "COLORTERM=truecolor"};
    TerminalPicture picture(env.envp(), false);
    picture.resize(100, 40, 0, 0);
    picture.render(drawn.data());
    const uint8_t* rgb = picture.rgb();
    int wrong = 0;
    for (int32_t i = 0; i < FRAMEBUFFER_SIZE && wrong < 5; ++i) {
        const Rgb& want = palette_rgb[drawn[i]];
        const uint8_t* got = rgb + 3 * i;
        if (got[0] != want.r || got[1] != want.g || got[2] != want.b) {
            ADD_FAILURE() << "pixel (" << i % SCREEN_WIDTH << ", " << i / SCREEN_WIDTH
                          << ") colour " << int{drawn[i]};
            ++wrong;
        }
    }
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
            gint fg = 0;
            gint bg = 0;
            chafa_canvas_get_colors_at(picture.canvas(), cx, cy, &fg, &bg);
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
