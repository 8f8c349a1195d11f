// What one terminal redraw costs: chafa turning the 640 x 480 picture into
// the bytes of one write, for each way a terminal can show it, and how many
// bytes that is. The benchmark's own CPU time is the calling thread's only;
// process_cpu_ms counts every thread (chafa's workers too).
#include <benchmark/benchmark.h>
#include <chafa.h>
#include <sys/resource.h>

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

// args: terminal kind (0 sixel, 1 truecolor, 2 256, 3 16), columns, rows,
// chafa's threads (0: as many as chafa picks, one a core).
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
    const int threads_before = chafa_get_n_threads();
    chafa_set_n_threads(state.range(3) > 0 ? static_cast<int>(state.range(3)) : -1);
    size_t bytes = 0;
    const double cpu_before = process_cpu_ms();
    for (auto _ : state) {
        picture.render(rows.data());
        bytes = picture.output().size();
        benchmark::DoNotOptimize(picture.output().data());
    }
    state.counters["process_cpu_ms"] =
        (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
    chafa_set_n_threads(threads_before);
    state.SetLabel(terminal_mode_name(picture.mode()));
    state.counters["bytes_per_redraw"] = static_cast<double>(bytes);
    state.counters["bytes_per_s_at_25"] = static_cast<double>(bytes) * 25;
}

}  // namespace

BENCHMARK(BM_TerminalRedraw)
    ->ArgsProduct({{0, 1, 2, 3}, {80}, {24}, {0, 1, 2, 4}})
    ->ArgsProduct({{0, 1, 2, 3}, {200}, {60}, {0, 1, 2, 4}})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
