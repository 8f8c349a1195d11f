// The fast rasterizer against the line rule read literally, on millions of
// random lines of every kind: wholly on the screen, crossing its edges, far
// off it, in every slope class, with the error ties that take the diagonal;
// and the animation's pictures. Every test runs on each way of storing the
// pixels (RasterPath) that this processor has, and is skipped, saying so,
// on those it lacks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/frame_loop.h"
#include "raster/framebuffer.h"
#include "tests/unit/golden_pictures.h"
#include "tests/unit/line_rule.h"
#include "tests/unit/recording_services.h"

namespace {

struct Segment {
    int16_t x1, y1, x2, y2;
};

// Where the end points of each kind of line come from.
enum class Kind { on_screen, short_on_screen, near_screen, along_edges, far, axis_and_diagonal };

class LineSource {
public:
    explicit LineSource(uint32_t seed) : rng_(seed) {}

    Segment next(Kind kind) {
        switch (kind) {
            case Kind::on_screen:
                return {coord(0, 639), coord(0, 479), coord(0, 639), coord(0, 479)};
            case Kind::short_on_screen: {  // small axis lengths: every run shape and tie
                const int16_t x = coord(0, 639), y = coord(0, 479);
                return {x, y, clamp(x + coord(-12, 12), 639), clamp(y + coord(-12, 12), 479)};
            }
            case Kind::near_screen:  // crossing the edges and corners
                return {coord(-700, 1340), coord(-500, 980), coord(-700, 1340), coord(-500, 980)};
            case Kind::along_edges:  // both ends within a tile or two of an edge
                return {edge(639), edge(479), edge(639), edge(479)};
            case Kind::far:
                return {coord(-32768, 32767), coord(-32768, 32767), coord(-32768, 32767),
                        coord(-32768, 32767)};
            case Kind::axis_and_diagonal: {
                const int16_t x = coord(-100, 740), y = coord(-100, 580), d = coord(-800, 800);
                switch (coord(0, 3)) {
                    case 0: return {x, y, static_cast<int16_t>(x + d), y};
                    case 1: return {x, y, x, static_cast<int16_t>(y + d)};
                    case 2: return {x, y, static_cast<int16_t>(x + d), static_cast<int16_t>(y + d)};
                    default:
                        return {x, y, static_cast<int16_t>(x - d), static_cast<int16_t>(y + d)};
                }
            }
        }
        return {};
    }

private:
    int16_t coord(int lo, int hi) {
        return static_cast<int16_t>(std::uniform_int_distribution<int>(lo, hi)(rng_));
    }
    // Near 0 or near `last`, on either side.
    int16_t edge(int last) {
        const int d = coord(-12, 12);
        return static_cast<int16_t>(coord(0, 1) == 0 ? d : last + d);
    }
    static int16_t clamp(int v, int hi) {
        return static_cast<int16_t>(v < 0 ? 0 : v > hi ? hi : v);
    }
    std::mt19937 rng_;
};

// Draws `count` lines of one kind with both rasterizers, in cycling colours,
// on the framebuffer and on a picture of the rule's own. After each line
// every pixel the rule lights must carry the line's colour and the fast one
// must have stored exactly as many pixels; every 64 lines the two pictures
// must be equal byte for byte, which catches a stray store. The framebuffer
// is read as every other reader reads it: by framebuffer_pixel and by the
// row-after-row copy.
void check_kind(Kind kind, int count, uint32_t seed) {
    static uint8_t expected[FRAMEBUFFER_SIZE];
    static uint8_t drawn[FRAMEBUFFER_SIZE];
    framebuffer_clear(0);
    std::memset(expected, 0, sizeof expected);
    LineSource source(seed);
    std::vector<int32_t> lit;
    for (int n = 1; n <= count; ++n) {
        const Segment s = source.next(kind);
        const uint8_t color = static_cast<uint8_t>(1 + n % 15);
        lit.clear();
        line_rule::each_pixel(s.x1, s.y1, s.x2, s.y2, [&lit](int32_t x, int32_t y) {
            if (x >= 0 && x < line_rule::WIDTH && y >= 0 && y < line_rule::HEIGHT) {
                lit.push_back(y * line_rule::WIDTH + x);
            }
        });
        for (const int32_t i : lit) expected[i] = color;
        const uint64_t before = framebuffer_counters.pixels;
        framebuffer_line(s.x1, s.y1, s.x2, s.y2, color);
        const uint64_t stored = framebuffer_counters.pixels - before;
        bool all_lit = stored == lit.size();
        for (const int32_t i : lit) {
            all_lit = all_lit && framebuffer_pixel(i % SCREEN_WIDTH, i / SCREEN_WIDTH) == color;
        }
        if (n % 64 == 0) framebuffer_copy_rows(drawn);
        if (!all_lit || (n % 64 == 0 && std::memcmp(drawn, expected, sizeof expected) != 0)) {
            ADD_FAILURE() << "line (" << s.x1 << ", " << s.y1 << ")-(" << s.x2 << ", " << s.y2
                          << "), line " << n << " of this kind: " << stored << " pixels stored, "
                          << lit.size() << " by the rule";
            return;
        }
    }
    framebuffer_copy_rows(drawn);
    EXPECT_EQ(std::memcmp(drawn, expected, sizeof expected), 0);
}

// Runs a test on one path, and puts back the one the program started with.
class OnPath {
public:
    static void use(RasterPath path) {
        if (!raster_path_available(path)) {
            GTEST_SKIP() << "this processor has no " << raster_path_name(path)
                         << " line path: not tested here";
        }
        ASSERT_TRUE(raster_use_path(path));
        ASSERT_EQ(raster_path(), path);
    }
    static void restore() { raster_use_path(started_with); }
    static inline const RasterPath started_with = raster_path();
};

std::string path_name(const testing::TestParamInfo<RasterPath>& info) {
    return raster_path_name(info.param);
}

struct KindCase {
    const char* name;
    Kind kind;
    int count;
};

class RasterizerExactness : public testing::TestWithParam<std::tuple<RasterPath, KindCase>> {
protected:
    void SetUp() override { OnPath::use(std::get<0>(GetParam())); }
    void TearDown() override { OnPath::restore(); }
};

TEST_P(RasterizerExactness, LightsExactlyTheRulesPixels) {
    const KindCase& c = std::get<1>(GetParam());
    check_kind(c.kind, c.count, 20240601u + static_cast<uint32_t>(c.kind));
}

// About three million lines in all on each path; the far ones cost the
// literal rule up to 65,536 steps each, so there are fewer of them.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, RasterizerExactness,
    testing::Combine(testing::ValuesIn(RASTER_PATHS),
                     testing::Values(KindCase{"on_screen", Kind::on_screen, 300000},
                                     KindCase{"short_on_screen", Kind::short_on_screen, 2000000},
                                     KindCase{"near_screen", Kind::near_screen, 300000},
                                     KindCase{"along_edges", Kind::along_edges, 300000},
                                     KindCase{"far", Kind::far, 6000},
                                     KindCase{"axis_and_diagonal", Kind::axis_and_diagonal,
                                              300000})),
    [](const testing::TestParamInfo<std::tuple<RasterPath, KindCase>>& info) {
        return std::string(raster_path_name(std::get<0>(info.param))) + "_" +
               std::get<1>(info.param).name;
    });

class EachPath : public testing::TestWithParam<RasterPath> {
protected:
    void SetUp() override { OnPath::use(GetParam()); }
    void TearDown() override { OnPath::restore(); }
};

// The cases the rule's own description names, and a tie on every slope.
TEST_P(EachPath, NamedCasesAndTies) {
    struct Case {
        Segment s;
        std::vector<std::pair<int, int>> pixels;
    };
    const Case cases[] = {
        {{0, 0, 2, 1}, {{0, 0}, {1, 1}, {2, 1}}},
        {{0, 0, 4, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {{0, 1, 2, 0}, {{2, 0}, {1, 1}, {0, 1}}},
        {{5, 5, 5, 5}, {{5, 5}}},
        {{639, 479, 639, 479}, {{639, 479}}},
        {{-5, -5, 0, 0}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        framebuffer_clear(0);
        framebuffer_line(c.s.x1, c.s.y1, c.s.x2, c.s.y2, 9);
        std::vector<uint8_t> rows(FRAMEBUFFER_SIZE);
        framebuffer_copy_rows(rows.data());
        int lit = 0;
        for (const uint8_t p : rows) lit += p == 9;
        EXPECT_EQ(lit, static_cast<int>(c.pixels.size())) << c.s.x1 << "," << c.s.y1;
        for (const auto& [x, y] : c.pixels) {
            EXPECT_EQ(rows[y * SCREEN_WIDTH + x], 9) << "(" << x << ", " << y << ")";
        }
    }
}

// The picture is kept in tiles, and what comes back row after row (and pixel
// by pixel) must be each pixel where it was drawn: every pixel is drawn on
// its own in a colour that differs from its neighbours' on each side, and in
// a pattern that does not repeat at the tile size.
TEST_P(EachPath, EveryPixelComesBackWhereItWasDrawn) {
    const auto colour = [](int32_t x, int32_t y) {
        return static_cast<uint8_t>((x * 3 + y * 5 + x / 8 + y / 8 * 7) & 15);
    };
    framebuffer_clear(0);
    for (int16_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int16_t x = 0; x < SCREEN_WIDTH; ++x) framebuffer_line(x, y, x, y, colour(x, y));
    }
    std::vector<uint8_t> rows(FRAMEBUFFER_SIZE, 0xEE);
    framebuffer_copy_rows(rows.data());
    int wrong = 0;
    for (int32_t y = 0; y < SCREEN_HEIGHT && wrong < 5; ++y) {
        for (int32_t x = 0; x < SCREEN_WIDTH && wrong < 5; ++x) {
            const uint8_t want = colour(x, y);
            if (rows[y * SCREEN_WIDTH + x] != want || framebuffer_pixel(x, y) != want) {
                ADD_FAILURE() << "(" << x << ", " << y << "): drawn " << int{want} << ", copied "
                              << int{rows[y * SCREEN_WIDTH + x]} << ", read "
                              << int{framebuffer_pixel(x, y)};
                ++wrong;
            }
        }
    }
    // A whole-screen clear reaches every pixel too.
    framebuffer_clear(6);
    framebuffer_copy_rows(rows.data());
    EXPECT_EQ(rows, std::vector<uint8_t>(FRAMEBUFFER_SIZE, 6));
}

// Into a picture of its own (as each thread of a parallel run draws), with
// guard zones before and after it that must stay as they were: lines along
// every edge and through every corner, whose stretches reach past the
// picture, and the same pixels as in the framebuffer.
TEST_P(EachPath, AnotherPictureGetsTheSamePixelsAndNothingAroundIt) {
    constexpr size_t GUARD = 2 * FRAMEBUFFER_TILES_ACROSS * FRAMEBUFFER_TILE_SIZE;
    std::vector<uint8_t> buffer(GUARD + FRAMEBUFFER_SIZE + GUARD, 0xA5);
    uint8_t* const picture = buffer.data() + GUARD;
    std::memset(picture, 0, FRAMEBUFFER_SIZE);
    framebuffer_clear(0);
    LineCounters counters = {0, 0};
    LineSource source(99);
    for (int n = 0; n < 20000; ++n) {
        const Segment s = source.next(n % 2 == 0 ? Kind::along_edges : Kind::near_screen);
        const uint8_t color = static_cast<uint8_t>(RASTER_MARK | (n % 16));
        raster_line(picture, counters, s.x1, s.y1, s.x2, s.y2, color);
        framebuffer_line(s.x1, s.y1, s.x2, s.y2, color & 15);
    }
    EXPECT_EQ(counters.lines, 20000u);
    size_t touched = 0;
    for (size_t i = 0; i < GUARD; ++i) {
        touched += buffer[i] != 0xA5;
        touched += buffer[GUARD + FRAMEBUFFER_SIZE + i] != 0xA5;
    }
    EXPECT_EQ(touched, 0u) << "bytes stored outside the picture";
    int wrong = 0;
    for (int32_t y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int32_t x = 0; x < SCREEN_WIDTH; ++x) {
            const uint8_t mine = picture[framebuffer_offset(x, y)];
            wrong += mine != 0 ? (mine & 15) != framebuffer_pixel(x, y) : 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The animation's own pictures, as the frame loop asks for them.
TEST_P(EachPath, TheAnimationLeavesTheGoldenPictures) {
    std::vector<uint8_t> rows(FRAMEBUFFER_SIZE);
    for (const GoldenPicture& g : GOLDEN_PICTURES) {
        reset_recording(int64_t(g.frames), g.seed);
        run_animation();
        framebuffer_clear(0);
        uint8_t color = 15;
        for (const Call& c : recording().calls) {
            if (c.kind == Call::set_color) color = uint8_t(c.a & 15);
            if (c.kind == Call::draw_line) {
                framebuffer_line(int16_t(c.a), int16_t(c.b), int16_t(c.c), int16_t(c.d), color);
            }
        }
        framebuffer_copy_rows(rows.data());
        EXPECT_EQ(picture_hash(rows.data(), rows.size()), g.hash)
            << "seed " << g.seed << ", " << g.frames << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, EachPath, testing::ValuesIn(RASTER_PATHS), path_name);

// The path chosen at the start is the fastest this processor has, or the
// one QUADWEB_LINE_PATH names; one it does not have is refused.
TEST(RasterPaths, TheChoiceIsOneThisProcessorHas) {
    EXPECT_TRUE(raster_path_available(raster_path()));
    EXPECT_TRUE(raster_path_available(RasterPath::scalar));
    const char* asked = std::getenv("QUADWEB_LINE_PATH");
    bool named = false;
    for (const RasterPath p : RASTER_PATHS) {
        if (asked != nullptr && std::string(asked) == raster_path_name(p) &&
            raster_path_available(p)) {
            EXPECT_EQ(raster_path(), p);
            named = true;
        }
        if (!raster_path_available(p)) {
            EXPECT_FALSE(raster_use_path(p));
            EXPECT_EQ(raster_path(), OnPath::started_with);
        }
    }
    if (!named) {
        EXPECT_EQ(raster_path(), raster_best_path());
    }
#ifdef __i386__
    // In 32-bit mode AVX-512 is the slowest path: never the one chosen.
    EXPECT_EQ(raster_best_path(),
              raster_path_available(RasterPath::avx2) ? RasterPath::avx2 : RasterPath::scalar);
#endif
    std::printf("line paths here:");
    for (const RasterPath p : RASTER_PATHS) {
        if (raster_path_available(p)) std::printf(" %s", raster_path_name(p));
    }
    std::printf(" (drawing with %s)\n", raster_path_name(raster_path()));
}

}  // namespace
