// Line drawing side by side, on the same lines: quadweb's rasterizer (on the
// path chosen at the start, then on each of its store paths by name), the
// line rule read literally (one bounds-checked store a pixel), SDL2's own
// software line drawing, and the store limit (the very same pixel addresses
// in quadweb's tiled picture, stored with no line arithmetic at all); then
// the whole headless frame loop, in this process and as the quadweb program
// itself; and each store path on lines of one shape at a time (short, long,
// steep, shallow, clipped: bench/line_shapes.h).
//
// The lines are those of `quadweb --headless --seed 1 --frames 400000`: the
// run is replayed without drawing and every 391st frame's sixteen lines are
// kept, about a thousand frames spread over the whole run, so the sample
// draws what an average frame of the run draws.
//
// The line benchmarks read only the sample's line list (10 bytes a line,
// read in order). The store limit needs every pixel's address, 17 MB for the
// whole sample, and streaming that from memory would cost more than the
// stores; so it replays the addresses four frames at a time, each group
// stored sixteen times before moving to the next. A group's addresses (about
// 70 KB) stay in the core's caches while it is replayed, so what is timed is
// the stores into the 300 KB picture. The line benchmarks are not replayed
// that way: drawing the same few lines over and over would teach the branch
// predictor the error walk's decisions and flatter the per-pixel rules.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_services.h"
#include "bench/line_shapes.h"
#include "raster/framebuffer.h"
#include "tests/unit/line_rule.h"

// Where the peers draw: visible outside this file, so no store is dropped.
uint8_t peer_picture[line_rule::WIDTH * line_rule::HEIGHT];

namespace {

uint8_t* const picture = peer_picture;
constexpr uint16_t SEED = 1;
constexpr uint64_t RUN_FRAMES = 400000;
constexpr uint64_t SAMPLE_EVERY = 391;
constexpr int LINES_PER_FRAME = 16;
constexpr size_t GROUP_FRAMES = 4;
constexpr int REPLAYS = 16;

struct Sample {
    std::vector<RecordedLine> lines;
    std::vector<uint32_t> addresses;  // every stored pixel, in drawing order
    std::vector<uint32_t> line_end;   // end of each line's addresses
    uint64_t frames = 0;
    uint64_t pixels = 0;
};

const Sample& sample() {
    static const Sample s = [] {
        Sample r;
        r.lines = bench_record_lines(SEED, RUN_FRAMES, SAMPLE_EVERY);
        r.frames = r.lines.size() / LINES_PER_FRAME;
        for (const RecordedLine& l : r.lines) {
            line_rule::each_pixel(l.x1, l.y1, l.x2, l.y2, [&r](int32_t x, int32_t y) {
                if (x >= 0 && x < line_rule::WIDTH && y >= 0 && y < line_rule::HEIGHT) {
                    r.addresses.push_back(static_cast<uint32_t>(framebuffer_offset(x, y)));
                }
            });
            r.line_end.push_back(static_cast<uint32_t>(r.addresses.size()));
        }
        r.pixels = r.addresses.size();
        return r;
    }();
    return s;
}

void report(benchmark::State& state, uint64_t frames, uint64_t pixels) {
    const double n = static_cast<double>(state.iterations());
    state.counters["frames/s"] =
        benchmark::Counter(n * static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["pixels/s"] =
        benchmark::Counter(n * static_cast<double>(pixels), benchmark::Counter::kIsRate);
    state.counters["px/frame"] = static_cast<double>(pixels) / static_cast<double>(frames);
}

// One plain byte store. Through a volatile pointer so that the compiler
// keeps it one scalar store and does not turn a loop of them into vector
// code that packs and extracts bytes (which is slower than the stores).
inline void store_byte(uint8_t* p, uint8_t value) {
    *static_cast<volatile uint8_t*>(p) = value;
}

// Stores `value` at each address in [a, end), four at a time, so that the
// loop around the stores costs little next to them.
__attribute__((noinline)) void store_all(const uint32_t* a, const uint32_t* end, uint8_t value) {
    uint8_t* const p = picture;
    for (; end - a >= 4; a += 4) {
        store_byte(p + a[0], value), store_byte(p + a[1], value);
        store_byte(p + a[2], value), store_byte(p + a[3], value);
    }
    for (; a < end; ++a) store_byte(p + *a, value);
}

// Calls draw(first, end) REPLAYS times for each group of GROUP_FRAMES frames'
// lines [first, end), group after group over the whole sample.
template <typename Draw>
void replay_groups(const Sample& s, Draw draw) {
    const size_t group = GROUP_FRAMES * LINES_PER_FRAME;
    for (size_t first = 0; first < s.lines.size(); first += group) {
        const size_t end = first + group < s.lines.size() ? first + group : s.lines.size();
        for (int r = 0; r < REPLAYS; ++r) draw(first, end);
    }
}

// What the core can store at best: one byte a store, no dependency between
// them, every store landing in a 16 KB block that never leaves the first-level
// cache. The addresses come from a counter, so nothing is loaded. The picture
// the animation draws is 300 KB, and even in tiles its lines move to another
// cache line every few pixels: this rate is a ceiling no drawing of those
// lines reaches, the store limit above is the one that counts.
void BM_store_rate_in_cache(benchmark::State& state) {
    constexpr uint32_t BLOCK = 16384;
    constexpr uint32_t STEP = 67;  // odd: over time every byte of the block
    constexpr uint32_t ROUNDS = 1u << 16;
    constexpr uint32_t PER_ROUND = 16;
    for (auto _ : state) {
        uint32_t x = 0;
        for (uint32_t i = 0; i < ROUNDS; ++i) {
            // Sixteen stores from one base, so the loop's own work is small
            // next to them; the block is followed by room for the last ones.
            uint8_t* const q = picture + (x & (BLOCK - 1));
            const uint8_t c = static_cast<uint8_t>(i);
            store_byte(q + 0 * STEP, c), store_byte(q + 1 * STEP, c), store_byte(q + 2 * STEP, c);
            store_byte(q + 3 * STEP, c), store_byte(q + 4 * STEP, c), store_byte(q + 5 * STEP, c);
            store_byte(q + 6 * STEP, c), store_byte(q + 7 * STEP, c), store_byte(q + 8 * STEP, c);
            store_byte(q + 9 * STEP, c), store_byte(q + 10 * STEP, c), store_byte(q + 11 * STEP, c);
            store_byte(q + 12 * STEP, c), store_byte(q + 13 * STEP, c),
                store_byte(q + 14 * STEP, c);
            store_byte(q + 15 * STEP, c);
            x += PER_ROUND * STEP;
        }
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations()) * ROUNDS * PER_ROUND;
    state.counters["pixels/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

void BM_quadweb_draw_line(benchmark::State& state) {
    const Sample& s = sample();
    for (auto _ : state) {
        for (const RecordedLine& l : s.lines) framebuffer_line(l.x1, l.y1, l.x2, l.y2, l.color);
        benchmark::ClobberMemory();
    }
    report(state, s.frames, s.pixels);
}

// Puts one store path in use; where the processor lacks it, skips the
// benchmark with a line saying so.
bool use_path_or_skip(benchmark::State& state, RasterPath path) {
    if (raster_use_path(path)) return true;
    state.SkipWithError(
        (std::string("this processor has no ") + raster_path_name(path) + " line path").c_str());
    return false;
}

// The same on one store path by name; skipped where the processor lacks it.
void BM_quadweb_draw_line_on(benchmark::State& state, RasterPath path) {
    const RasterPath before = raster_path();
    if (!use_path_or_skip(state, path)) return;
    BM_quadweb_draw_line(state);
    raster_use_path(before);
}

// 4,096 lines of one shape, on one store path.
void BM_line_shape(benchmark::State& state, LineShape shape, RasterPath path) {
    const RasterPath before = raster_path();
    if (!use_path_or_skip(state, path)) return;
    const std::vector<ShapeLine> lines = line_shape_lines(shape, 4096);
    const uint64_t before_pixels = framebuffer_counters.pixels;
    for (const ShapeLine& l : lines) framebuffer_line(l.x1, l.y1, l.x2, l.y2, 7);
    const uint64_t pixels = framebuffer_counters.pixels - before_pixels;
    uint8_t color = 0;
    for (auto _ : state) {
        color = static_cast<uint8_t>((color + 1) & 15);
        for (const ShapeLine& l : lines) framebuffer_line(l.x1, l.y1, l.x2, l.y2, color);
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["lines/s"] =
        benchmark::Counter(n * static_cast<double>(lines.size()), benchmark::Counter::kIsRate);
    state.counters["pixels/s"] =
        benchmark::Counter(n * static_cast<double>(pixels), benchmark::Counter::kIsRate);
    state.counters["px/line"] = static_cast<double>(pixels) / static_cast<double>(lines.size());
    raster_use_path(before);
}

void BM_literal_rule(benchmark::State& state) {
    const Sample& s = sample();
    for (auto _ : state) {
        for (const RecordedLine& l : s.lines) {
            line_rule::store_line(picture, l.x1, l.y1, l.x2, l.y2, l.color);
        }
        benchmark::ClobberMemory();
    }
    report(state, s.frames, s.pixels);
}

void BM_store_limit(benchmark::State& state) {
    const Sample& s = sample();
    const uint32_t* const a = s.addresses.data();
    for (auto _ : state) {
        replay_groups(s, [&s, a](size_t first, size_t end) {
            uint32_t i = first == 0 ? 0 : s.line_end[first - 1];
            for (size_t n = first; n < end; ++n) {
                const uint8_t c = s.lines[n].color;
                store_all(a + i, a + s.line_end[n], c);
                i = s.line_end[n];
            }
        });
        benchmark::ClobberMemory();
    }
    report(state, s.frames * REPLAYS, s.pixels * REPLAYS);
}

void BM_sdl_software_lines(benchmark::State& state) {
    const Sample& s = sample();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, line_rule::WIDTH, line_rule::HEIGHT, 8,
                                                          SDL_PIXELFORMAT_INDEX8);
    if (surface == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    // Sixteen distinct palette entries, so each colour number maps to itself.
    SDL_Color colors[16];
    for (int i = 0; i < 16; ++i) {
        colors[i] = SDL_Color{static_cast<Uint8>(i * 16), static_cast<Uint8>(255 - i * 16),
                              static_cast<Uint8>(i * 8), 255};
    }
    SDL_SetPaletteColors(surface->format->palette, colors, 0, 16);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    if (renderer == nullptr) {
        state.SkipWithError(SDL_GetError());
        SDL_FreeSurface(surface);
        return;
    }
    for (auto _ : state) {
        int current = -1;
        for (const RecordedLine& l : s.lines) {
            if (l.color != current) {  // the animation changes colour once a figure
                current = l.color;
                const SDL_Color& c = colors[current];
                SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
            }
            SDL_RenderDrawLine(renderer, l.x1, l.y1, l.x2, l.y2);
        }
        SDL_RenderFlush(renderer);
        benchmark::ClobberMemory();
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    report(state, s.frames, s.pixels);
}

// The whole animation, 400,000 frames from seed 1, drawing into the
// framebuffer, with the lines counted as it draws them.
void BM_frame_loop_headless(benchmark::State& state) {
    uint64_t frames = 0;
    uint64_t pixels = 0;
    for (auto _ : state) {
        const uint64_t before = framebuffer_counters.pixels;
        frames = bench_draw_frames(SEED, RUN_FRAMES);
        pixels = framebuffer_counters.pixels - before;
    }
    report(state, frames, pixels);
}

// What a present, a GIF capture or a save costs the drawing thread: the
// tiled picture copied out row after row.
void BM_framebuffer_copy_rows(benchmark::State& state) {
    static uint8_t rows[FRAMEBUFFER_SIZE];
    for (auto _ : state) {
        framebuffer_copy_rows(rows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRAMEBUFFER_SIZE);
}

// The first `cores` processors this process may run on (all of them when
// `cores` is 0 or more than there are).
cpu_set_t first_cores(int cores) {
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    if (cores <= 0) return all;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu) {
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++kept;
    }
    return some;
}

// The program itself: `quadweb --headless --seed 1 --frames 400000 --stats`,
// timed by its own --stats line (the drawing only, not start-up and exit),
// run on the first state.range(0) processors (0: all), as `taskset` would
// run it, so that its default --threads auto takes one thread a core.
void BM_quadweb_program(benchmark::State& state) {
    const std::string command = std::string(QUADWEB_PROGRAM) +
                                " --headless --seed 1 --frames 400000 --stats 2>&1 >/dev/null";
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    const cpu_set_t cores = first_cores(static_cast<int>(state.range(0)));
    uint64_t frames = 0;
    uint64_t pixels = 0;
    for (auto _ : state) {
        sched_setaffinity(0, sizeof cores, &cores);  // the child inherits it
        FILE* p = popen(command.c_str(), "r");
        sched_setaffinity(0, sizeof before, &before);
        char text[512] = {};
        const bool got = p != nullptr && std::fgets(text, sizeof text, p) != nullptr;
        const int status = p != nullptr ? pclose(p) : -1;
        unsigned long long f = 0, lines = 0, px = 0;
        double seconds = 0;
        if (!got || status != 0 ||
            std::sscanf(text, "quadweb: %llu frames, %llu lines, %llu pixels in %lf s", &f, &lines,
                        &px, &seconds) != 4) {
            state.SkipWithError(("no --stats line from: " + command).c_str());
            return;
        }
        frames = f;
        pixels = px;
        state.SetIterationTime(seconds);
    }
    state.counters["cores"] = CPU_COUNT(&cores);
    report(state, frames, pixels);
}

// A parallel run's extra work for each chunk of frames: its marked picture
// laid over the framebuffer (and cleared).
void BM_framebuffer_lay_over(benchmark::State& state) {
    alignas(64) static uint8_t marked[FRAMEBUFFER_SIZE];
    const Sample& s = sample();
    LineCounters counters = {0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        for (size_t i = 0; i < 64 * LINES_PER_FRAME && i < s.lines.size(); ++i) {
            const RecordedLine& l = s.lines[i];
            raster_line(marked, counters, l.x1, l.y1, l.x2, l.y2,
                        static_cast<uint8_t>(RASTER_MARK | l.color));
        }
        state.ResumeTiming();
        framebuffer_lay_over(marked);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FRAMEBUFFER_SIZE);
}

BENCHMARK(BM_quadweb_draw_line)->MinTime(1.0);
BENCHMARK(BM_literal_rule)->MinTime(1.0);
BENCHMARK(BM_sdl_software_lines)->MinTime(1.0);
BENCHMARK(BM_store_limit)->MinTime(1.0);
BENCHMARK(BM_store_rate_in_cache)->MinTime(1.0);
BENCHMARK(BM_framebuffer_copy_rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_loop_headless)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_framebuffer_lay_over)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_quadweb_program)
    ->ArgName("cores")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Whether a run ended without a result. Google Benchmark 1.7 (Debian 12) says
// so in error_occurred; 1.8 replaced it with skipped (Debian 13 has 1.9),
// which is also set for a run skipped with a message: neither has rates.
template <typename R>
bool without_result(const R& run) {
    if constexpr (requires { run.error_occurred; }) {
        return run.error_occurred;
    } else {
        return run.skipped != decltype(run.skipped){};
    }
}

// Prints the usual table, then how the rates compare.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (without_result(r) || r.run_type != Run::RT_Iteration) continue;
            const auto f = r.counters.find("frames/s");
            const auto p = r.counters.find("pixels/s");
            if (const auto l = r.counters.find("lines/s"); l != r.counters.end()) {
                shapes_[r.benchmark_name()] = {l->second.value, p->second.value};
                continue;
            }
            if (p != r.counters.end()) {  // the in-cache store rate has no frames
                rates_[r.benchmark_name()] = {f != r.counters.end() ? f->second.value : 0.0,
                                              p->second.value};
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        // A row's name without the run settings; cores:0 is every core.
        const auto row = [](std::string k) {
            for (const char* cut : {"/iterations", "/min_time", "/manual_time", "/real_time"}) {
                if (const size_t at = k.find(cut); at != std::string::npos) k.erase(at);
            }
            if (const size_t at = k.find("cores:0"); at != std::string::npos)
                k.replace(at, 7, "cores:all");
            return k;
        };
        const auto rate = [this](const char* name, int which) {
            for (const auto& [k, v] : rates_) {
                if (k.rfind(name, 0) == 0) return which == 0 ? v.first : v.second;
            }
            return 0.0;
        };
        std::printf("\n%-32s %14s %16s\n", "", "frames/s", "pixels/s");
        for (const auto& [k, v] : rates_) {
            std::printf("%-32s %14.0f %16.0f\n", row(k).c_str(), v.first, v.second);
        }
        if (!shapes_.empty()) {
            std::printf("\n%-32s %14s %16s\n", "one shape of line", "lines/s", "pixels/s");
            for (const auto& [k, v] : shapes_) {
                std::printf("%-32s %14.0f %16.0f\n", row(k).c_str(), v.first, v.second);
            }
        }
        const char* ours[] = {"BM_quadweb_program", "BM_frame_loop_headless",
                              "BM_quadweb_draw_line"};
        const char* peers[] = {"BM_literal_rule", "BM_sdl_software_lines", "BM_store_limit",
                               "BM_store_rate_in_cache"};
        std::printf("\nRatios of frame rates (pixel rates in brackets):\n");
        for (const char* o : ours) {
            for (const auto& [k, v] : rates_) {
                if (k.rfind(o, 0) != 0 || v.first == 0) continue;
                for (const char* q : peers) {
                    if (rate(q, 1) == 0) continue;
                    if (rate(q, 0) == 0) {
                        std::printf("  %-30s / %-22s      -  (%.2f)\n", row(k).c_str(), q,
                                    v.second / rate(q, 1));
                    } else {
                        std::printf("  %-30s / %-22s %6.2f  (%.2f)\n", row(k).c_str(), q,
                                    v.first / rate(q, 0), v.second / rate(q, 1));
                    }
                }
            }
        }
    }

private:
    std::map<std::string, std::pair<double, double>> rates_;
    std::map<std::string, std::pair<double, double>> shapes_;  // lines/s, pixels/s
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const Sample& s = sample();
    std::printf(
        "Sample: %zu lines of %llu frames (every %llu. of %llu), %llu pixels, %.0f a frame\n",
        s.lines.size(), static_cast<unsigned long long>(s.frames),
        static_cast<unsigned long long>(SAMPLE_EVERY), static_cast<unsigned long long>(RUN_FRAMES),
        static_cast<unsigned long long>(s.pixels),
        static_cast<double>(s.pixels) / static_cast<double>(s.frames));
    for (const RasterPath p : RASTER_PATHS) {
        benchmark::RegisterBenchmark(
            (std::string("BM_quadweb_draw_line/") + raster_path_name(p)).c_str(),
            BM_quadweb_draw_line_on, p)
            ->MinTime(1.0);
    }
    for (const LineShape shape : LINE_SHAPES) {
        for (const RasterPath p : RASTER_PATHS) {
            benchmark::RegisterBenchmark(
                (std::string("BM_line_shape/") + line_shape_name(shape) + "/" + raster_path_name(p))
                    .c_str(),
                BM_line_shape, shape, p)
                ->MinTime(0.5);
        }
    }
    std::printf("Line paths: this processor has");
    for (const RasterPath p : RASTER_PATHS) {
        if (raster_path_available(p)) std::printf(" %s", raster_path_name(p));
    }
    std::printf("; drawing with %s\n", raster_path_name(raster_path()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
