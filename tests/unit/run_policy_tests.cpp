// The run policy every platform shares, over a platform of the test's own:
// a clock that moves only when the run waits, a record of what was shown
// and when, and an ending from outside set at a chosen frame. The key tests
// are made as the frame loop makes them (key_waiting, then read_key once it
// reports a keystroke), so the frame counts are the animation's.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/key_buffer.h"
#include "core/keystroke.h"
#include "core/services.h"
#include "core/time_units.h"
#include "program/monotonic_clock.h"
#include "program/run_policy.h"

namespace {

int64_t fake_now = 0;

class FakePlatform final : public RunPlatform {
public:
    std::vector<int64_t> presents;  // the clock at each present
    int polls = 0;
    bool display = true;
    RunEnd outside = RunEnd::running;
    int signal = 0;
    // A key arrives during the first wait of a hold.
    bool key_in_wait = false;

    void wait_until(int64_t deadline_ns) override {
        if (deadline_ns > fake_now) fake_now = deadline_ns;
        if (key_in_wait) {
            key_in_wait = false;
            key_buffer_push(0x1E61);
        }
    }
    bool shows() override { return display; }
    bool has_keyboard() override { return display; }
    void present() override { presents.push_back(fake_now); }
    void poll() override { ++polls; }
    RunEnd ending() override { return outside; }
    int caught_signal() override { return signal; }
};

FakePlatform* platform = nullptr;

// A run begins as graphics mode begins one, on a fresh platform.
void begin(FakePlatform* p, const RunLimits& limits) {
    platform = p;
    fake_now = 1000;
    key_buffer_clear();
    run_clear_frame_observers();
    run_policy_prepare(p, limits);
    run_policy_begin(false);
}

// One frame loop pass: true when the run stopped at this key test.
bool key_test() {
    if (key_waiting() == 0) return false;
    return read_key() == KEY_STOP;
}

// Key tests until the run stops (at most `most`); returns how many came
// before the one that stopped it.
uint64_t run_until_stop(uint64_t most = 1000000) {
    for (uint64_t tests = 0; tests < most; ++tests) {
        if (key_test()) return tests;
    }
    return most;
}

}  // namespace

int64_t monotonic_ns() {
    return fake_now;
}

TEST(RunPolicy, TheFrameLimitReadsAsAKeystrokeAtItsFrame) {
    // The pictures shown: the final one, unless it is the cleared screen
    // graphics mode showed already, and the one at the first clock check of
    // an unpaced run (64 key tests in, after 63 frames), the clock being due.
    struct Case {
        int64_t limit;
        size_t presents;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{63, 1}, Case{64, 2}, Case{65, 2},
                         Case{1000, 2}}) {
        const int64_t limit = c.limit;
        SCOPED_TRACE(limit);
        FakePlatform p;
        RunLimits limits;
        limits.frame_limit = limit;
        begin(&p, limits);
        // The first key test comes before any frame: `limit` frames, then the stop.
        EXPECT_EQ(run_until_stop(), uint64_t(limit));
        EXPECT_EQ(run_end(), RunEnd::frame_limit);
        EXPECT_EQ(run_frames_drawn(), uint64_t(limit));
        EXPECT_EQ(p.presents.size(), c.presents);
    }
}

TEST(RunPolicy, APacedRunWaitsForEachFramesDeadlineFromTheStart) {
    for (const int32_t fps : {1, 7, 30, 60, 144, 1000}) {
        SCOPED_TRACE(fps);
        FakePlatform p;
        RunLimits limits;
        limits.fps = fps;
        limits.frame_limit = 3 * fps + 5;
        begin(&p, limits);
        const int64_t start = fake_now;
        for (int64_t frame = 0; frame < limits.frame_limit; ++frame) {
            ASSERT_FALSE(key_test());
            // Frame k's deadline, absolute: the k-th of fps equal parts of
            // each second, rounded down, so it never drifts.
            const int64_t deadline = start + frame * NS_PER_SECOND / fps;
            ASSERT_EQ(fake_now, deadline) << "frame " << frame;
        }
        EXPECT_TRUE(key_test());
        EXPECT_EQ(run_end(), RunEnd::frame_limit);
    }
}

TEST(RunPolicy, ThePictureIsShownAboutSixtyTimesASecondOnlyWhenItChanged) {
    struct Case {
        int32_t fps;
        int64_t frames;
    };
    for (const Case c : {Case{1000, 3000}, Case{240, 720}, Case{60, 180}, Case{24, 72}}) {
        SCOPED_TRACE(c.fps);
        FakePlatform p;
        RunLimits limits;
        limits.fps = c.fps;
        limits.frame_limit = c.frames;
        begin(&p, limits);
        run_until_stop();
        const int64_t interval = NS_PER_SECOND / 60;
        const int64_t frame_time = NS_PER_SECOND / c.fps;
        ASSERT_GE(p.presents.size(), 2u);
        // Never sooner than the interval after the last (the last present,
        // the final picture at the stop, aside) and never later than the
        // interval and a frame after it: shown on time.
        for (size_t i = 1; i + 1 < p.presents.size(); ++i) {
            const int64_t gap = p.presents[i] - p.presents[i - 1];
            EXPECT_GE(gap, interval) << "present " << i;
            EXPECT_LE(gap, std::max(interval, frame_time) + frame_time) << "present " << i;
        }
        // At most one present a frame: a picture that did not change is not
        // shown again.
        EXPECT_LE(p.presents.size(), size_t(c.frames) + 1);
    }
}

TEST(RunPolicy, AnUnpacedRunReadsTheClockAndShowsEverySixtyFourFrames) {
    FakePlatform p;
    RunLimits limits;
    limits.frame_limit = 64 * 10;
    begin(&p, limits);
    // Time goes by a whole showing interval between two key tests: the
    // picture is still shown only at the clock checks.
    for (int64_t frame = 0; frame < limits.frame_limit; ++frame) {
        ASSERT_FALSE(key_test());
        fake_now += NS_PER_SECOND / 60;
    }
    EXPECT_TRUE(key_test());
    // Checks after 63, 127, ... 639 frames (every 64th key test), then the
    // final picture.
    EXPECT_EQ(p.presents.size(), 10u + 1u);
    EXPECT_EQ(p.polls, 10 + 1);
}

TEST(RunPolicy, AFreshWebEveryCycleFramesAndItsFirstKeyTestFollowsNoFrame) {
    FakePlatform p;
    RunLimits limits;
    limits.cycle_frames = 10;
    limits.frame_limit = 25;
    begin(&p, limits);
    EXPECT_EQ(run_until_stop(), 10u);
    EXPECT_EQ(run_end(), RunEnd::cycle);
    run_start_next_cycle();
    EXPECT_EQ(run_end(), RunEnd::running);
    // The new web's first key test, then nine frames (11 to 19) before the
    // stop at the tenth.
    EXPECT_EQ(run_until_stop(), 10u);
    EXPECT_EQ(run_end(), RunEnd::cycle);
    EXPECT_EQ(run_frames_drawn(), 20u);
    // The frame limit counts across the webs.
    run_start_next_cycle();
    EXPECT_EQ(run_until_stop(), 5u);
    EXPECT_EQ(run_end(), RunEnd::frame_limit);
    EXPECT_EQ(run_frames_drawn(), 25u);
}

TEST(RunPolicy, AFreshWebWhenCycleSecondsHavePassed) {
    FakePlatform p;
    RunLimits limits;
    limits.fps = 10;
    limits.cycle_seconds = 2;
    begin(&p, limits);
    // Frame 20's deadline is the web's second second.
    EXPECT_EQ(run_until_stop(), 20u);
    EXPECT_EQ(run_end(), RunEnd::cycle);
    run_start_next_cycle();
    // Its first key test, then frames 21 to 39; frame 40's deadline is the
    // second web's second second.
    EXPECT_EQ(run_until_stop(), 20u);
    EXPECT_EQ(run_frames_drawn(), 40u);
}

TEST(RunPolicy, AnEndingFromOutsideStopsTheRun) {
    struct Case {
        RunEnd outside;
        int32_t fps;
        uint64_t most_frames;  // after the ending came
        bool shown;            // the final picture is shown
    };
    const Case cases[] = {
        {RunEnd::signal, 0, 0, true},
        {RunEnd::signal, 50, 0, true},
        // An unpaced run looks for the display's loss at its clock checks.
        {RunEnd::display_lost, 0, 64, false},
        {RunEnd::display_lost, 50, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outside));
        SCOPED_TRACE(c.fps);
        FakePlatform p;
        RunLimits limits;
        limits.fps = c.fps;
        begin(&p, limits);
        for (int i = 0; i < 100; ++i) ASSERT_FALSE(key_test());
        p.outside = c.outside;
        if (c.outside == RunEnd::signal) p.signal = 15;
        const size_t presents = p.presents.size();
        EXPECT_LE(run_until_stop(), c.most_frames);
        const RunResult r = run_result();
        EXPECT_EQ(r.end, c.outside);
        EXPECT_EQ(r.signal, c.outside == RunEnd::signal ? 15 : 0);
        EXPECT_EQ(p.presents.size() > presents, c.shown);
    }
}

namespace {

class CountingObserver final : public FrameObserver {
public:
    std::vector<uint64_t> told;
    uint64_t fail_at = UINT64_MAX;
    bool on_frames(uint64_t frames) override {
        told.push_back(frames);
        return frames != fail_at;
    }
};

}  // namespace

TEST(RunPolicy, ObserversAreToldEveryIntervalFromTheFirstBoundaryButNotAtTheStop) {
    FakePlatform p;
    RunLimits limits;
    limits.frame_limit = 12;
    begin(&p, limits);
    CountingObserver every3, every5;
    ASSERT_TRUE(run_observe_frames(&every3, 3));
    ASSERT_TRUE(run_observe_frames(&every5, 5));
    run_policy_begin(false);
    run_until_stop();
    EXPECT_EQ(every3.told, (std::vector<uint64_t>{0, 3, 6, 9}));
    EXPECT_EQ(every5.told, (std::vector<uint64_t>{0, 5, 10}));
    run_clear_frame_observers();
}

TEST(RunPolicy, AnObserverThatCannotGoOnStopsTheRunThere) {
    FakePlatform p;
    begin(&p, RunLimits{});
    CountingObserver failing;
    failing.fail_at = 6;
    ASSERT_TRUE(run_observe_frames(&failing, 2));
    run_policy_begin(false);
    EXPECT_EQ(run_until_stop(), 6u);
    EXPECT_EQ(run_end(), RunEnd::output_failed);
    EXPECT_EQ(run_frames_drawn(), 6u);
    // Nothing more worth showing.
    EXPECT_TRUE(p.presents.empty());
    run_clear_frame_observers();
}

TEST(RunPolicy, NoMoreObserversThanTheirSlots) {
    CountingObserver o;
    run_clear_frame_observers();
    for (int i = 0; i < MAX_FRAME_OBSERVERS; ++i) EXPECT_TRUE(run_observe_frames(&o, 1));
    EXPECT_FALSE(run_observe_frames(&o, 1));
    run_clear_frame_observers();
    EXPECT_FALSE(run_observe_frames(nullptr, 1));
    EXPECT_FALSE(run_observe_frames(&o, 0));
    run_clear_frame_observers();
}

TEST(RunPolicy, AKeystrokeEndsTheRunAtItsBoundary) {
    FakePlatform p;
    begin(&p, RunLimits{});
    for (int i = 0; i < 7; ++i) ASSERT_FALSE(key_test());
    key_buffer_push(0x1E61);
    EXPECT_EQ(key_waiting(), 0x1E61);
    EXPECT_EQ(read_key(), 0x1E61);
    EXPECT_EQ(run_end(), RunEnd::key);
    EXPECT_EQ(run_frames_drawn(), 7u);
}

TEST(RunPolicy, HoldingThePictureEndsWithAKeyOrAnEndingFromOutside) {
    for (const bool by_key : {true, false}) {
        SCOPED_TRACE(by_key);
        FakePlatform p;
        RunLimits limits;
        limits.frame_limit = 3;
        begin(&p, limits);
        run_until_stop();
        RunResult ran = run_result();
        ran.first_seed = 77;
        if (by_key) {
            p.key_in_wait = true;
        } else {
            p.outside = RunEnd::display_lost;
        }
        const RunResult held = run_hold_picture(ran);
        EXPECT_EQ(held.end, by_key ? RunEnd::frame_limit : RunEnd::display_lost);
        EXPECT_EQ(held.first_seed, 77);
        EXPECT_EQ(held.frames, 3u);
        EXPECT_EQ(key_buffer_peek(), 0);  // the key was consumed
    }
    // Nothing can type: no wait at all.
    FakePlatform p;
    p.display = false;
    RunLimits limits;
    limits.frame_limit = 1;
    begin(&p, limits);
    run_until_stop();
    const int64_t before = fake_now;
    EXPECT_EQ(run_hold_picture(run_result()).end, RunEnd::frame_limit);
    EXPECT_EQ(fake_now, before);
}
