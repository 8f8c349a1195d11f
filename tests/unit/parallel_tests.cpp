// Drawing on several threads: the picture, the counts, where a run stops and
// what a recording holds are those of a run drawn on one thread.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/frame_loop.h"
#include "core/key_buffer.h"
#include "core/random_control.h"
#include "core/services.h"
#include "host/parallel_renderer.h"
#include "host/run_control.h"
#include "program/frame_observer.h"
#include "raster/framebuffer.h"
#include "tests/unit/argv.h"
#include "tests/unit/emulator.h"
#include "tests/unit/framebuffer_rows.h"
#include "tests/unit/golden_mismatch.h"
#include "tests/unit/golden_pictures.h"

int quadweb_entry(int argc, char** argv);

namespace fs = std::filesystem;

namespace {

uint64_t framebuffer_hash() {
    const std::vector<uint8_t> rows = framebuffer_rows();
    return picture_hash(rows.data(), rows.size());
}

struct RunResult {
    uint64_t frames;
    uint64_t lines;
    uint64_t pixels;
    uint64_t hash;
    uint64_t chunks;
    RunEnd end;
};

// One headless run of the Linux services from `seed`: at most `frames`
// frames (< 0: until something stops it), drawn on `threads` threads; its
// picture into `rows` where given.
RunResult run(uint16_t seed, int64_t frames, int threads, std::vector<uint8_t>* rows = nullptr) {
    RunSettings s;
    s.display = DisplayKind::headless;
    s.frame_limit = frames;
    s.threads = threads;
    run_configure(s);
    random_force_seed(seed);
    key_buffer_clear();
    const LineCounters before = framebuffer_counters;
    const uint64_t chunks_before = parallel_chunks_laid_over();
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    EXPECT_EQ(graphics_result(), GRAPHICS_OK);
    run_animation();
    const RunResult r{run_frames_drawn(),
                      framebuffer_counters.lines - before.lines,
                      framebuffer_counters.pixels - before.pixels,
                      framebuffer_hash(),
                      parallel_chunks_laid_over() - chunks_before,
                      run_end()};
    if (rows != nullptr) *rows = framebuffer_rows();
    graphics_close();
    return r;
}

uint64_t chunks_for(uint64_t frames) {
    return (frames + PARALLEL_CHUNK_FRAMES - 1) / PARALLEL_CHUNK_FRAMES;
}

// On a mismatch the pictures are written beside the tests: one thread's on
// its own (the frame loop's test draws the lines by the literal rule),
// several threads' beside one thread's.
TEST(ParallelRun, EveryThreadCountLeavesTheGoldenPicture) {
    for (const GoldenPicture& g : GOLDEN_PICTURES) {
        const std::string name =
            "parallel-seed" + std::to_string(g.seed) + "-frames" + std::to_string(g.frames);
        std::vector<uint8_t> one_rows, rows;
        const RunResult one = run(g.seed, int64_t(g.frames), 1, &one_rows);
        EXPECT_EQ(one.hash, g.hash)
            << "seed " << g.seed << ", " << g.frames << " frames, 1 thread"
            << golden_mismatch::report(name + "-1-thread", one_rows.data(), nullptr,
                                       "compare it with the pictures "
                                       "FrameLoop.TheLinesAskedForGiveTheGoldenPictures "
                                       "(animation_tests) writes where it fails too");
        EXPECT_EQ(one.chunks, 0u);
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE("seed " + std::to_string(g.seed) + ", " + std::to_string(g.frames) +
                         " frames, " + std::to_string(threads) + " threads");
            const RunResult r = run(g.seed, int64_t(g.frames), threads, &rows);
            EXPECT_EQ(r.hash, g.hash) << golden_mismatch::report(
                name + "-" + std::to_string(threads) + "-threads", rows.data(), one_rows.data(),
                "one thread's picture of the same run");
            EXPECT_EQ(r.end, RunEnd::frame_limit);
            EXPECT_EQ(r.frames, g.frames);
            EXPECT_EQ(r.lines, 16 * g.frames);
            EXPECT_EQ(r.pixels, one.pixels);
            // It really was cut into chunks and drawn by the workers.
            EXPECT_EQ(r.chunks, chunks_for(g.frames));
        }
    }
}

// What one thread's picture is at every chunk boundary up to `frames`.
struct Boundary {
    uint64_t hash;
    uint64_t pixels;
};
class BoundaryPictures final : public FrameObserver {
public:
    bool on_frames(uint64_t frames) override {
        at[frames] = {framebuffer_hash(), framebuffer_counters.pixels - pixels_before};
        return true;
    }
    std::map<uint64_t, Boundary> at;
    uint64_t pixels_before = 0;
};

std::map<uint64_t, Boundary> boundary_pictures(uint16_t seed, int64_t frames) {
    BoundaryPictures b;
    b.pixels_before = framebuffer_counters.pixels;
    run_clear_frame_observers();
    run_observe_frames(&b, PARALLEL_CHUNK_FRAMES);
    const RunResult last = run(seed, frames, 1);
    b.at[last.frames] = {last.hash, last.pixels};
    run_clear_frame_observers();
    return b.at;
}

// Does something on the drawing thread when frame `at` is asked for: a key
// typed, a signal raised.
class ActAtFrame final : public FrameObserver {
public:
    ActAtFrame(uint64_t at, void (*act)()) : at_(at), act_(act) {}
    bool on_frames(uint64_t frames) override {
        if (frames == at_) act_();
        return true;
    }
    bool looks_at_picture() const override { return false; }

private:
    uint64_t at_;
    void (*act_)();
};

// Runs with the action at frame `at` and checks that the run stopped at the
// end of a chunk, with the picture and counts one thread has there.
void expect_exact_stop(uint16_t seed, uint64_t at, int threads, void (*act)(), RunEnd why,
                       const std::map<uint64_t, Boundary>& truth) {
    ActAtFrame actor(at, act);
    run_clear_frame_observers();
    run_observe_frames(&actor, 1);
    const RunResult r = run(seed, -1, threads);
    run_clear_frame_observers();
    SCOPED_TRACE(std::to_string(threads) + " threads, stopped at frame " + std::to_string(at) +
                 ", reported " + std::to_string(r.frames));
    EXPECT_EQ(r.end, why);
    EXPECT_LE(r.frames, at);
    EXPECT_EQ(r.frames % PARALLEL_CHUNK_FRAMES, 0u);
    const auto it = truth.find(r.frames);
    ASSERT_NE(it, truth.end());
    EXPECT_EQ(r.hash, it->second.hash);
    EXPECT_EQ(r.pixels, it->second.pixels);
    EXPECT_EQ(r.lines, 16 * r.frames);
}

TEST(ParallelRun, AKeyStopsItExactlyAtTheFramesItReports) {
    constexpr uint16_t SEED = 77;
    const std::map<uint64_t, Boundary> truth = boundary_pictures(SEED, 40000);
    for (int threads : {2, 3, 8}) {
        for (uint64_t at : {1u, 5000u, 39999u}) {
            expect_exact_stop(
                SEED, at, threads, [] { key_buffer_push(0x1C0D); }, RunEnd::key, truth);
            EXPECT_EQ(key_buffer_peek(), 0) << "the key was read";
        }
    }
}

// While a chunk is held up (here: its observer, which keeps it from being
// laid over until the threads have folded later chunks together), the
// chunks finished after it are folded into one picture, and the run's
// pictures, at the observer's count and at its end, are still those of one
// thread.
class HoldUntilFolded final : public FrameObserver {
public:
    bool on_frames(uint64_t frames) override {
        if (frames == 0) return true;
        if (!waited) {
            waited = true;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (parallel_chunks_folded() == folded_before &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            folded_while_held = parallel_chunks_folded() > folded_before;
        }
        at[frames] = {framebuffer_hash(), framebuffer_counters.pixels - pixels_before};
        return true;
    }
    uint64_t folded_before = 0;
    uint64_t pixels_before = 0;
    bool waited = false;
    bool folded_while_held = false;
    std::map<uint64_t, Boundary> at;
};

TEST(ParallelRun, ChunksFinishedBehindOneHeldUpAreFoldedAndTheRunStaysExact) {
    constexpr uint16_t SEED = 5;
    constexpr uint64_t EVERY = 4 * PARALLEL_CHUNK_FRAMES;
    constexpr uint64_t FRAMES = 2 * EVERY;
    const std::map<uint64_t, Boundary> truth = boundary_pictures(SEED, int64_t(FRAMES));
    for (int threads : {3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        HoldUntilFolded held;
        held.folded_before = parallel_chunks_folded();
        held.pixels_before = framebuffer_counters.pixels;
        run_clear_frame_observers();
        run_observe_frames(&held, uint32_t(EVERY));
        const RunResult r = run(SEED, int64_t(FRAMES), threads);
        run_clear_frame_observers();
        EXPECT_TRUE(held.folded_while_held);
        ASSERT_EQ(held.at.count(EVERY), 1u);
        EXPECT_EQ(held.at[EVERY].hash, truth.at(EVERY).hash);
        EXPECT_EQ(held.at[EVERY].pixels, truth.at(EVERY).pixels);
        EXPECT_EQ(r.end, RunEnd::frame_limit);
        EXPECT_EQ(r.frames, FRAMES);
        EXPECT_EQ(r.hash, truth.at(FRAMES).hash);
        EXPECT_EQ(r.pixels, truth.at(FRAMES).pixels);
        EXPECT_EQ(r.lines, 16 * FRAMES);
        EXPECT_EQ(r.chunks, chunks_for(FRAMES));
    }
}

// A caught signal stays caught for the rest of the process, so each of these
// runs in a process of its own, which ends with status 0 when all is well.
[[noreturn]] void signal_stop_in_child(int threads) {
    constexpr uint16_t SEED = 9;
    const std::map<uint64_t, Boundary> truth = boundary_pictures(SEED, 30000);
    run_install_signal_handlers();
    expect_exact_stop(SEED, 29000, threads, [] { raise(SIGINT); }, RunEnd::signal, truth);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(ParallelRunDeathTest, ASignalStopsItExactlyAtTheFramesItReports) {
    use_death_tests_for_threads();
    for (int threads : {2, 8}) {
        EXPECT_EXIT(signal_stop_in_child(threads), ::testing::ExitedWithCode(0), "")
            << threads << " threads";
    }
}

// The services driven by hand, as a frame loop with far more lines in some
// frames than a chunk has room for: frames 500, 1500 and 2500 have 20,000
// random lines, the others 16. (From such a frame to the end of its chunk
// the lines are drawn on the drawing thread.) Stopped by the frame limit, or
// by a key typed at frame `key_at` (0: none). Returns what it reports and
// leaves.
RunResult run_heavy_frames(int64_t frames, int threads, uint64_t key_at) {
    RunSettings s;
    s.display = DisplayKind::headless;
    s.frame_limit = frames;
    s.threads = threads;
    run_configure(s);
    key_buffer_clear();
    ActAtFrame typist(key_at, [] { key_buffer_push(0x1C0D); });
    run_clear_frame_observers();
    if (key_at != 0) run_observe_frames(&typist, 1);
    const LineCounters before = framebuffer_counters;
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<int16_t>(state >> 16);
    };
    for (uint64_t frame = 0; key_waiting() == 0; ++frame) {
        const int lines = frame % 1000 == 500 ? 20000 : 16;
        for (int i = 0; i < lines; ++i) {
            if (i % 4 == 0) set_color(next());
            // Mostly on the screen, some anywhere an int16 reaches.
            const int16_t x1 = next(), y1 = next(), x2 = next(), y2 = next();
            if (i % 5 == 0) {
                draw_line(x1, y1, x2, y2);
            } else {
                draw_line(int16_t(x1 & 1023), int16_t(y1 & 511), int16_t(x2 & 1023),
                          int16_t(y2 & 511));
            }
        }
    }
    read_key();
    run_clear_frame_observers();
    const RunResult r{run_frames_drawn(),
                      framebuffer_counters.lines - before.lines,
                      framebuffer_counters.pixels - before.pixels,
                      framebuffer_hash(),
                      0,
                      run_end()};
    graphics_close();
    return r;
}

TEST(ParallelRun, FramesWithMoreLinesThanAChunkHoldsAreExactToo) {
    constexpr int64_t FRAMES = 3000;
    const RunResult one = run_heavy_frames(FRAMES, 1, 0);
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const RunResult r = run_heavy_frames(FRAMES, threads, 0);
        EXPECT_EQ(r.frames, uint64_t(FRAMES));
        EXPECT_EQ(r.lines, one.lines);
        EXPECT_EQ(r.pixels, one.pixels);
        EXPECT_EQ(r.hash, one.hash);
        // Stopped by a key, in a stretch drawn by the workers and in one drawn
        // on the drawing thread: exact at whatever count it reports.
        for (uint64_t key_at : {1200u, 2700u}) {
            const RunResult k = run_heavy_frames(-1, threads, key_at);
            EXPECT_EQ(k.end, RunEnd::key);
            EXPECT_LE(k.frames, key_at);
            const RunResult same = run_heavy_frames(int64_t(k.frames), 1, 0);
            EXPECT_EQ(k.lines, same.lines) << "key at " << key_at;
            EXPECT_EQ(k.pixels, same.pixels) << "key at " << key_at;
            EXPECT_EQ(k.hash, same.hash) << "key at " << key_at;
        }
    }
}

TEST(ParallelRun, AutoIsOneThreadForEachProcessorThisProcessMayUse) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(parallel_available_threads(), std::min(CPU_COUNT(&all), PARALLEL_MAX_THREADS));
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing to narrow";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++kept;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const int narrowed = parallel_available_threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(narrowed, 2);
}

int run_entry(std::vector<std::string> args) {
    Argv a("quadweb", std::move(args));
    return quadweb_entry(a.argc(), a.argv());
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Recordings whose images fall on chunk boundaries, inside chunks and on
// counts no chunk length divides; with images every 20 frames the run draws
// on one thread, and must say nothing different for it.
TEST(ParallelRun, RecordingsAndSavedPicturesAreThoseOfOneThread) {
    const fs::path dir =
        fs::temp_directory_path() / ("quadweb-parallel-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* every;
        const char* frames;
    };
    for (const Case c : {Case{"20", "700"}, Case{"300", "3000"}, Case{"700", "5000"},
                         Case{"1024", "4100"}, Case{"2500", "6000"}}) {
        std::string gif[2], png[2];
        const char* thread_counts[] = {"1", "4"};
        for (int i = 0; i < 2; ++i) {
            const fs::path g = dir / ("run" + std::to_string(i) + ".gif");
            const fs::path p = dir / ("run" + std::to_string(i) + ".png");
            ASSERT_EQ(run_entry({"--headless", "--seed", "3", "--frames", c.frames,
                                 "--record-every", c.every, "--record", g.string(), "--save",
                                 p.string(), "--threads", thread_counts[i]}),
                      0);
            gif[i] = file_bytes(g);
            png[i] = file_bytes(p);
        }
        SCOPED_TRACE(std::string("every ") + c.every + ", " + c.frames + " frames");
        EXPECT_FALSE(gif[0].empty());
        EXPECT_TRUE(gif[0] == gif[1]) << "the GIFs differ";
        EXPECT_TRUE(png[0] == png[1]) << "the PNGs differ";
    }
    fs::remove_all(dir);
}

}  // namespace
