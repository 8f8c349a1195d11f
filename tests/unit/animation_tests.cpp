// The figures and the frame loop, through a recording double of the services.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/figures.h"
#include "core/frame_loop.h"
#include "core/random_sequence.h"
#include "core/services.h"
#include "raster/framebuffer.h"
#include "tests/unit/golden_mismatch.h"
#include "tests/unit/golden_pictures.h"
#include "tests/unit/line_rule.h"
#include "tests/unit/recording_services.h"

namespace {

struct Xy {
    int x, y;
    bool operator==(const Xy&) const = default;
};
using Figure = std::array<Xy, 4>;
using Frame = std::array<Figure, 4>;

// The vertices of each figure as its four sides show them. A side runs from
// the first vertex named to the second: 0-3, 1-0, 2-1, 3-2; the sides must
// agree on every shared vertex.
std::vector<Frame> frames_drawn(const Recording& r) {
    const auto lines = r.lines();
    std::vector<Frame> frames(lines.size() / 16);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Call& l = lines[i];
        Figure& fig = frames[i / 16][(i / 4) % 4];
        const int side = int(i % 4);
        const int from = side == 0 ? 0 : side;  // 0-3, 1-0, 2-1, 3-2
        const int to = side == 0 ? 3 : side - 1;
        fig[from] = {l.a, l.b};
        if (side == 0) fig[to] = {l.c, l.d};
        EXPECT_EQ((Xy{l.c, l.d}), fig[to]) << "side " << side << " of line " << i;
    }
    return frames;
}

struct StartState {
    PointTable points;
    StepTable step_x;
    StepTable step_y;
};

StartState start_state(uint16_t seed) {
    StartState s;
    random_seed(seed);
    setup_figures(s.points, s.step_x, s.step_y);
    return s;
}

TEST(StartState, FiguresSitInTheirCornersWithStepsFromTheGenerator) {
    const StartState s = start_state(1);
    random_seed(1);
    const Xy corners[4] = {{0, 0}, {639, 0}, {639, 479}, {0, 479}};
    for (int f = 0; f < 4; ++f) {
        for (int v = 0; v < 4; ++v) {
            const Point& p = s.points[f][v];
            EXPECT_EQ((Xy{p.x, p.y}), corners[f]);
            EXPECT_EQ(p.color, 0);
            // Drawn in the order f0v0 x, f0v0 y, f0v1 x, ... f3v3 y.
            EXPECT_EQ(s.step_x[f][v], random_next() % 10 + 1);
            EXPECT_EQ(s.step_y[f][v], random_next() % 10 + 1);
        }
    }
    // Exactly 32 numbers were used: the generator continues where they end.
    const int16_t after_setup = random_next();
    (void)start_state(1);
    EXPECT_EQ(random_next(), after_setup);
}

TEST(StartState, SeedOneGivesTheKnownFirstSteps) {
    // 346, 130, 10982, 1090 -> 7, 1, 3, 1.
    const StartState s = start_state(1);
    EXPECT_EQ(s.step_x[0][0], 7);
    EXPECT_EQ(s.step_y[0][0], 1);
    EXPECT_EQ(s.step_x[0][1], 3);
    EXPECT_EQ(s.step_y[0][1], 1);
}

TEST(StartState, EveryStepIsPositiveAndAtMostTen) {
    for (int seed = 0; seed < 65536; seed += 257) {
        const StartState s = start_state(uint16_t(seed));
        for (int f = 0; f < 4; ++f) {
            for (int v = 0; v < 4; ++v) {
                ASSERT_GE(s.step_x[f][v], 1);
                ASSERT_LE(s.step_x[f][v], MAX_STEP);
                ASSERT_GE(s.step_y[f][v], 1);
                ASSERT_LE(s.step_y[f][v], MAX_STEP);
            }
        }
    }
}

TEST(FrameLoop, AKeyWaitingAtTheStartDrawsNothingAndIsConsumed) {
    reset_recording(0);
    run_animation();
    const auto& calls = recording().calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, Call::clock_ticks);
    EXPECT_EQ(calls[1].kind, Call::key_waiting);
    EXPECT_EQ(calls[2].kind, Call::read_key);
}

TEST(FrameLoop, AFrameIsFourColoursAndSixteenLinesBetweenKeyTests) {
    reset_recording(3);
    run_animation();
    const auto& calls = recording().calls;
    // clock, then per frame: key test, 4 x (colour, 4 lines); then the last
    // key test and the read.
    ASSERT_EQ(calls.size(), 1u + 3 * 21 + 2);
    const int colours[4] = {4, 2, 1, 14};
    for (int frame = 0; frame < 3; ++frame) {
        const size_t base = 1 + size_t(frame) * 21;
        EXPECT_EQ(calls[base].kind, Call::key_waiting);
        for (int f = 0; f < 4; ++f) {
            const Call& colour = calls[base + 1 + size_t(f) * 5];
            EXPECT_EQ(colour.kind, Call::set_color);
            EXPECT_EQ(colour.a, colours[f]);
            for (int side = 1; side <= 4; ++side) {
                EXPECT_EQ(calls[base + 1 + size_t(f) * 5 + size_t(side)].kind, Call::draw_line);
            }
        }
    }
    EXPECT_EQ(calls[calls.size() - 2].kind, Call::key_waiting);
    EXPECT_EQ(calls.back().kind, Call::read_key);
    EXPECT_EQ(recording().reads, 1);
}

TEST(FrameLoop, TheSeedIsTheLow16BitsOfTheTicks) {
    reset_recording(1, 0x7A345);
    run_animation();
    const Frame first = frames_drawn(recording()).at(0);
    const StartState s = start_state(0xA345);
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(first[0][v], (Xy{s.step_x[0][v], s.step_y[0][v]}));
    }
}

TEST(FrameLoop, FirstFrameHoldsTheFiguresThatStartOnAnEdge) {
    reset_recording(1, 1);
    run_animation();
    const Frame first = frames_drawn(recording()).at(0);
    const StartState s = start_state(1);
    for (int v = 0; v < 4; ++v) {
        // Figure 0 leaves its corner by its own steps.
        EXPECT_EQ(first[0][v], (Xy{s.step_x[0][v], s.step_y[0][v]}));
        // Figure 1 is held on the right edge at its own heights.
        EXPECT_EQ(first[1][v], (Xy{639, s.step_y[1][v]}));
        // Figure 2 is held in the bottom-right corner: single-pixel sides.
        EXPECT_EQ(first[2][v], (Xy{639, 479}));
        // Figure 3 is held on the bottom edge.
        EXPECT_EQ(first[3][v], (Xy{s.step_x[3][v], 479}));
    }
}

// The frame loop read literally, on flat int tables: the reference the real
// one must follow pixel for pixel and random number for random number.
struct ReferenceLoop {
    int x[16], y[16], sx[16], sy[16];

    explicit ReferenceLoop(uint16_t seed) {
        random_seed(seed);
        const int cx[4] = {0, 639, 639, 0}, cy[4] = {0, 0, 479, 479};
        for (int i = 0; i < 16; ++i) {
            x[i] = cx[i / 4];
            y[i] = cy[i / 4];
            sx[i] = random_next() % 10 + 1;
            sy[i] = random_next() % 10 + 1;
        }
    }
    static int hold(int t, int max) { return t >= max ? max : (t <= 0 ? 0 : t); }
    Frame frame() {
        Frame out;
        for (int f = 0; f < 4; ++f) {
            for (int i = 4 * f; i < 4 * f + 4; ++i) {
                x[i] = hold(x[i] + sx[i], 639);
                y[i] = hold(y[i] + sy[i], 479);
            }
            for (int i = 4 * f; i < 4 * f + 4; ++i) {
                if (x[i] == 639) sx[i] = -(random_next() % 10 + 1);
                if (x[i] == 0) sx[i] = random_next() % 10 + 1;
                if (y[i] == 479) sy[i] = -(random_next() % 10 + 1);
                if (y[i] == 0) sy[i] = random_next() % 10 + 1;
            }
            for (int v = 0; v < 4; ++v) out[f][v] = {x[4 * f + v], y[4 * f + v]};
        }
        return out;
    }
};

TEST(FrameLoop, ThousandsOfFramesFollowTheRulesExactly) {
    for (uint16_t seed : {0, 1, 2, 4242, 65535}) {
        constexpr int FRAMES = 4000;
        reset_recording(FRAMES, seed);
        run_animation();
        const std::vector<Frame> frames = frames_drawn(recording());
        ASSERT_EQ(frames.size(), size_t(FRAMES));
        ReferenceLoop reference(seed);
        for (int t = 0; t < FRAMES; ++t) {
            ASSERT_EQ(frames[size_t(t)], reference.frame()) << "seed " << seed << ", frame " << t;
        }
    }
}

// Properties that hold for any seed, checked on what is drawn: vertices stay
// on the screen, move at most MAX_STEP an axis, keep their speed between
// edges and leave an edge back into the screen.
TEST(FrameLoop, VerticesTravelStraightBetweenEdgesAndReboundInward) {
    constexpr int FRAMES = 6000;
    reset_recording(FRAMES, 99);
    run_animation();
    const std::vector<Frame> frames = frames_drawn(recording());
    auto axis_ok = [](int prev2, int prev, int now, int max) {
        const int d = now - prev;
        if (now < 0 || now > max || d == 0 || d < -MAX_STEP || d > MAX_STEP) return false;
        if (prev == max) return d < 0;
        if (prev == 0) return d > 0;
        // Strictly inside before and after: the same step as last frame.
        if (prev2 >= 0 && now > 0 && now < max && prev > 0) return d == prev - prev2;
        return true;
    };
    for (size_t t = 2; t < frames.size(); ++t) {
        for (int f = 0; f < 4; ++f) {
            for (int v = 0; v < 4; ++v) {
                const Xy a = frames[t - 2][f][v], b = frames[t - 1][f][v], c = frames[t][f][v];
                ASSERT_TRUE(axis_ok(a.x, b.x, c.x, MAX_X))
                    << "x, frame " << t << " f" << f << "v" << v;
                ASSERT_TRUE(axis_ok(a.y, b.y, c.y, MAX_Y))
                    << "y, frame " << t << " f" << f << "v" << v;
            }
        }
    }
}

// Each line the recording holds, with the colour set before it.
template <typename Store>
void for_each_recorded_line(Store store) {
    uint8_t color = 15;
    for (const Call& c : recording().calls) {
        if (c.kind == Call::set_color) color = uint8_t(c.a & 15);
        if (c.kind == Call::draw_line) {
            store(int16_t(c.a), int16_t(c.b), int16_t(c.c), int16_t(c.d), color);
        }
    }
}

// The golden pictures, from the lines the frame loop asks for and the line
// rule read literally, nothing of the program's own drawing; and the same
// lines drawn by the program's rasterizer. On a mismatch each picture is
// written beside the tests with the other to compare it with: where both
// are wrong and alike, the lines asked for changed, not their drawing.
TEST(FrameLoop, TheLinesAskedForGiveTheGoldenPictures) {
    for (const GoldenPicture& g : GOLDEN_PICTURES) {
        reset_recording(int64_t(g.frames), g.seed);
        run_animation();
        std::vector<uint8_t> literal(line_rule::WIDTH * line_rule::HEIGHT, 0);
        for_each_recorded_line([&](int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
            line_rule::store_line(literal.data(), x1, y1, x2, y2, color);
        });
        framebuffer_clear(0);
        for_each_recorded_line(framebuffer_line);
        std::vector<uint8_t> rasterized(FRAMEBUFFER_SIZE);
        framebuffer_copy_rows(rasterized.data());
        const std::string name =
            "frame-loop-seed" + std::to_string(g.seed) + "-frames" + std::to_string(g.frames);
        EXPECT_EQ(picture_hash(literal.data(), literal.size()), g.hash)
            << "seed " << g.seed << ", " << g.frames << " frames, the literal line rule"
            << golden_mismatch::report(name + "-literal", literal.data(), rasterized.data(),
                                       "the same lines drawn by the program's rasterizer");
        EXPECT_EQ(picture_hash(rasterized.data(), rasterized.size()), g.hash)
            << "seed " << g.seed << ", " << g.frames << " frames, the program's rasterizer"
            << golden_mismatch::report(name + "-rasterizer", rasterized.data(), literal.data(),
                                       "the same lines drawn by the literal line rule");
    }
}

TEST(FrameLoop, AKeyPressedDuringTheRunIsSeenAfterTheWholeFrame) {
    reset_recording(7);
    run_animation();
    EXPECT_EQ(recording().lines().size(), 7u * 16);
    EXPECT_EQ(recording().colors().size(), 7u * 4);
    EXPECT_EQ(recording().tests, 8);
    EXPECT_EQ(recording().reads, 1);
}

// The loop a frame at a time, as a web page drives it, against the whole
// loop: the same calls with the same arguments, each step one key test and,
// while no key is waiting, one whole frame.
TEST(SteppedLoop, MakesTheSameCallsAsTheWholeLoop) {
    struct Case {
        int64_t key_after_tests;
        int32_t ticks;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0x7A345}, Case{600, 12}}) {
        SCOPED_TRACE(testing::Message()
                     << "key after " << c.key_after_tests << " tests, " << c.ticks << " ticks");
        reset_recording(c.key_after_tests, c.ticks);
        run_animation();
        const std::vector<Call> whole = recording().calls;

        reset_recording(c.key_after_tests, c.ticks);
        AnimationState a;
        animation_start(&a);
        ASSERT_EQ(recording().calls.size(), 1u);  // the clock, for the seed
        int64_t frames = 0;
        for (;;) {
            const size_t before = recording().calls.size();
            const bool more = animation_step(&a);
            ASSERT_GT(recording().calls.size(), before);
            EXPECT_EQ(recording().calls[before].kind, Call::key_waiting);
            if (!more) break;
            EXPECT_EQ(recording().calls.size(), before + 21);  // key test, 4 x (colour, 4 lines)
            ++frames;
            ASSERT_LE(frames, c.key_after_tests);
        }
        EXPECT_EQ(frames, c.key_after_tests);
        EXPECT_EQ(recording().reads, 1);
        EXPECT_TRUE(recording().calls == whole);
    }
}

// What a frame taker sees, for the test below: the state each frame began
// from and the generator's state then; it takes the frames `take` says.
struct Taken {
    std::vector<AnimationState> states;
    std::vector<uint32_t> generators;
    bool (*take)(size_t frame) = nullptr;
};
Taken taken;

bool take_frame(const AnimationState* a) {
    taken.states.push_back(*a);
    taken.generators.push_back(random_state_now());
    return taken.take(taken.states.size() - 1);
}

bool same_state(const AnimationState& a, const AnimationState& b) {
    for (int f = 0; f < FIGURE_COUNT; ++f) {
        for (int v = 0; v < VERTEX_COUNT; ++v) {
            const Point &p = a.points[f][v], &q = b.points[f][v];
            if (p.x != q.x || p.y != q.y || p.color != q.color) return false;
            if (a.step_x[f][v] != b.step_x[f][v] || a.step_y[f][v] != b.step_y[f][v]) return false;
        }
    }
    return true;
}

// A platform that takes frames (the host's renderer on several threads):
// a taken frame draws nothing and leaves the figures and the generator as a
// drawn one does; a frame replayed from what the taker was handed, with
// animation_frame and a copy of the generator's state, draws the very lines
// and colours the loop draws, and ends in the state the loop's next frame
// begins from.
TEST(FrameTaker, TakenFramesMoveAsDrawnOnesAndReplayToTheSameLines) {
    constexpr int64_t FRAMES = 3000;  // every figure rebounds many times
    for (const uint16_t seed : {1, 77, 54321}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        reset_recording(FRAMES, seed);
        run_animation();
        const std::vector<Call> drawn = recording().calls;
        const uint32_t generator_after = random_state_now();

        // Every other run of 100 frames taken.
        taken = Taken{};
        taken.take = [](size_t frame) { return frame / 100 % 2 == 1; };
        animation_frame_taker = take_frame;
        reset_recording(FRAMES, seed);
        run_animation();
        animation_frame_taker = nullptr;
        const std::vector<Call> with_taken = recording().calls;
        ASSERT_EQ(taken.states.size(), size_t(FRAMES));
        EXPECT_EQ(random_state_now(), generator_after);

        // The frames drawn are those of the loop, the taken ones missing:
        // replayed, they fill the gaps exactly.
        std::vector<Call> rebuilt;
        size_t at = 0;
        // The clock read for the seed, before the first key test.
        while (at < with_taken.size() && with_taken[at].kind == Call::clock_ticks) {
            rebuilt.push_back(with_taken[at++]);
        }
        for (size_t frame = 0; frame <= size_t(FRAMES); ++frame) {
            ASSERT_LT(at, with_taken.size());
            EXPECT_EQ(with_taken[at].kind, Call::key_waiting);
            rebuilt.push_back(with_taken[at++]);
            if (frame == size_t(FRAMES)) break;
            if (!taken.take(frame)) {
                for (int i = 0; i < 20; ++i) rebuilt.push_back(with_taken[at++]);
                continue;
            }
            AnimationState state = taken.states[frame];
            uint32_t generator = taken.generators[frame];
            const auto random = [&generator] { return random_advance(&generator); };
            const auto outline = [&rebuilt](const Point* q) {
                rebuilt.push_back({Call::set_color, q[0].color});
                for (const auto& [from, to] : {std::pair{0, 3}, {1, 0}, {2, 1}, {3, 2}}) {
                    rebuilt.push_back({Call::draw_line, q[from].x, q[from].y, q[to].x, q[to].y});
                }
            };
            animation_frame(&state, random, outline);
            if (frame + 1 < size_t(FRAMES)) {
                EXPECT_TRUE(same_state(state, taken.states[frame + 1])) << "frame " << frame;
                EXPECT_EQ(generator, taken.generators[frame + 1]) << "frame " << frame;
            } else {
                EXPECT_EQ(generator, generator_after);
            }
        }
        // The key read at the end.
        while (at < with_taken.size()) rebuilt.push_back(with_taken[at++]);
        EXPECT_TRUE(rebuilt == drawn);
    }
}

}  // namespace
