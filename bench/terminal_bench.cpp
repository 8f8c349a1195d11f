// What one terminal redraw costs: chafa turning the 640 x 480 picture into
// the bytes of one write, for each way a terminal can show it, and how many
// bytes that is. The benchmark's own CPU time is the calling thread's only;
// process_cpu_ms counts every thread (chafa's workers too).
#include <benchmark/benchmark.h>
#include <chafa.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/frame_loop.h"
#include "core/random_control.h"
#include "core/services.h"
#include "host/display/terminal/terminal_picture.h"
#include "host/run_control.h"
#include "raster/framebuffer.h"

namespace {

void draw_web(int64_t frames) {
    RunSettings s;
    s.display = DisplayKind::headless;
    s.frame_limit = frames;
    run_configure(s);
    random_force_seed(4242);
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    run_animation();
    graphics_close();
}

double process_cpu_ms() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A full redraw (as after a resize, or when every cell changed, as unpaced):
// the screen cleared and every cell written. args: terminal kind (0 sixel, 1
// truecolor, 2 256, 3 16), columns, rows.
void BM_TerminalRedraw(benchmark::State& state) {
    static const char* const terms[][2] = {
        {"TERM=foot", nullptr},
        {"TERM=xterm-256color", "COLORTERM=truecolor"},
        {"TERM=screen", nullptr},
        {"TERM=linux", nullptr},
    };
    const auto& t = terms[state.range(0)];
    std::vector<std::string> strings;
    for (const char* v : t)
        if (v) strings.emplace_back(v);
    std::vector<char*> envp;
    for (std::string& v : strings) envp.push_back(v.data());
    envp.push_back(nullptr);

    draw_web(2000);
    TerminalPicture picture(envp.data(), false);
    const bool pixels = picture.mode() == TerminalMode::sixel;
    picture.resize(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                   pixels ? 10 : 0, pixels ? 20 : 0);
    std::vector<uint8_t> rows(FRAMEBUFFER_SIZE);
    framebuffer_copy_rows(rows.data());
    size_t bytes = 0;
    const double cpu_before = process_cpu_ms();
    for (auto _ : state) {
        picture.render(rows.data(), true);
        bytes = picture.output().size();
        benchmark::DoNotOptimize(picture.output().data());
    }
    state.counters["process_cpu_ms"] =
        (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
    state.SetLabel(terminal_mode_name(picture.mode()));
    state.counters["bytes_per_redraw"] = static_cast<double>(bytes);
    state.counters["bytes_per_s_at_25"] = static_cast<double>(bytes) * 25;
}

// What share of the cells changes from one redraw to the next when
// `frames` frames are drawn between redraws (1: --fps 25, where each redraw
// shows one frame more; the unpaced program draws some 12,000 between two
// of its 20 redraws a second), over `redraws` redraws after the first
// `skip` frames. Counters: changed_share, the cells whose symbol or colours
// differ from the last redraw; pixels_share, the cells any of whose pixels
// differ (the work chafa could be spared).
void BM_TerminalCellsChanged(benchmark::State& state) {
    const int64_t frames = state.range(0);
    const int64_t skip = state.range(1);
    const int64_t redraws = 100;
    std::vector<std::string> strings = {"TERM=screen"};
    std::vector<char*> envp = {strings[0].data(), nullptr};
    TerminalPicture picture(envp.data(), false);
    picture.resize(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)), 0, 0);
    const PictureArea a = picture.area();
    std::vector<uint8_t> before(FRAMEBUFFER_SIZE);
    std::vector<uint8_t> now(FRAMEBUFFER_SIZE);
    double changed = 0;
    double pixels = 0;
    size_t bytes = 0;
    double cpu_ms = 0;
    for (auto _ : state) {
        RunSettings s;
        s.display = DisplayKind::headless;
        run_configure(s);
        random_force_seed(4242);
        graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
        AnimationState anim;
        animation_start(&anim);
        for (int64_t i = 0; i < skip; ++i) animation_step(&anim);
        framebuffer_copy_rows(before.data());
        picture.render(before.data());
        std::vector<TerminalCell> shown = picture.cells();
        int64_t changed_cells = 0;
        int64_t pixel_cells = 0;
        bytes = 0;
        double render_ms = 0;
        for (int64_t r = 0; r < redraws; ++r) {
            for (int64_t i = 0; i < frames; ++i) animation_step(&anim);
            framebuffer_copy_rows(now.data());
            const double cpu_before = process_cpu_ms();
            picture.render(now.data());
            render_ms += process_cpu_ms() - cpu_before;
            bytes += picture.output().size();
            const std::vector<TerminalCell>& cells = picture.cells();
            for (size_t i = 0; i < cells.size(); ++i) changed_cells += cells[i] == shown[i] ? 0 : 1;
            for (int cy = 0; cy < a.rows; ++cy) {
                for (int cx = 0; cx < a.cols; ++cx) {
                    bool differs = false;
                    for (int y = cy * SCREEN_HEIGHT / a.rows;
                         y < (cy + 1) * SCREEN_HEIGHT / a.rows && !differs; ++y) {
                        const int x0 = cx * SCREEN_WIDTH / a.cols;
                        const int x1 = (cx + 1) * SCREEN_WIDTH / a.cols;
                        differs = std::memcmp(&now[y * SCREEN_WIDTH + x0],
                                              &before[y * SCREEN_WIDTH + x0], x1 - x0) != 0;
                    }
                    pixel_cells += differs ? 1 : 0;
                }
            }
            shown = cells;
            before.swap(now);
        }
        graphics_close();
        const double all = static_cast<double>(redraws) * a.cols * a.rows;
        changed = static_cast<double>(changed_cells) / all;
        cpu_ms = render_ms / redraws;
        pixels = static_cast<double>(pixel_cells) / all;
    }
    random_force_seed(-1);
    state.counters["changed_share"] = changed;
    state.counters["pixels_share"] = pixels;
    state.counters["bytes_per_redraw"] = static_cast<double>(bytes) / redraws;
    state.counters["process_cpu_ms"] = cpu_ms;
}

}  // namespace

BENCHMARK(BM_TerminalCellsChanged)
    ->ArgsProduct({{1, 12000}, {0, 250, 1500, 15000}, {80}, {24}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_TerminalRedraw)
    ->ArgsProduct({{0, 1, 2, 3}, {80}, {24}})
    ->ArgsProduct({{0, 1, 2, 3}, {200}, {60}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
