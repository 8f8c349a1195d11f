// quadweb.exe: the program on Windows, with the Linux program's options,
// messages and exit statuses (the option table and the output files' writers
// are the same code). With no options it covers the monitor it starts on with
// the animation at the largest whole scale, seeded from the clock, until a
// key is pressed.
#define _CRT_RAND_S  // rand_s, for --seed random
#include <stdlib.h>
#include <windows.h>
// After windows.h:
#include <mmsystem.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/random_control.h"
#include "core/services.h"
#include "program/monotonic_clock.h"
#include "program/options.h"
#include "program/run_outputs.h"
#include "program/run_steps.h"
#include "win/run.h"
#include "win/text.h"

#ifndef QUADWEB_VERSION
#define QUADWEB_VERSION "0.0.0"
#endif

namespace {

void say(const std::string& line) {
    write_stderr("quadweb: " + line + "\n");
}

// The first web's seed: --seed N's, one from the system's random source for
// --seed random, else the clock's (SEED_FROM_CLOCK).
int32_t first_seed(const Options& o) {
    if (o.seed != SEED_RANDOM) return o.seed;
    unsigned int drawn = 0;
    rand_s(&drawn);
    return static_cast<int32_t>(drawn & 0xFFFF);
}

// Writes the --stats line (run_steps.h). "" or why it could not be written.
std::string print_stats(int64_t elapsed_ns, const RunResult& run) {
    return write_stderr(stats_line(elapsed_ns, run))
               ? ""
               : "cannot write the --stats line: " + system_error_text(GetLastError());
}

// The way out (settle_run): whatever was not put in place is dropped, the
// error (when the run failed) said, unless Ctrl+C cut it short, and the
// status is that of how the run ended.
int end_process(RunOutputs& outputs, const RunResult& run, const std::string& error) {
    std::string line;
    const int status = settle_run(outputs, run, error, &line);
    if (run.end == RunEnd::display_lost) say("lost the display");
    if (!line.empty()) say(line);
    graphics_close();
    return status;
}

// The command line as UTF-8 words.
std::vector<std::string> arguments() {
    int argc = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.push_back(utf8_text(wide[i]));
    LocalFree(wide);
    return words;
}

// A console made for this program alone (it was started from the desktop,
// not from a command prompt) would stand behind the animation: hide it.
void hide_own_console() {
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) == 1) ShowWindow(GetConsoleWindow(), SW_HIDE);
}

int run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, Platform::on_windows, &options, &error)) {
        say(error + " (see 'quadweb --help')");
        return EXIT_USAGE;
    }
    if (options.help)
        return write_stdout(usage_text(Platform::on_windows)) ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    if (options.version) {
        return write_stdout("quadweb " QUADWEB_VERSION "\n") ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    }
    if (const std::string clash = same_file_error(options); !clash.empty()) {
        say(clash + " (see 'quadweb --help')");
        return EXIT_USAGE;
    }

    RunSettings settings;
    settings.show = options.headless ? Show::none
                    : options.window ? Show::window
                                     : Show::fullscreen;
    settings.frame_limit = options.frames;
    settings.fps = options.fps;
    settings.cycle_seconds = options.cycle_seconds > 0 ? options.cycle_seconds : 0;
    settings.cycle_frames = options.cycle_frames;

    // Ctrl+C, Ctrl+Break and the console's closing end the run cleanly from
    // here on, leaving no temporary file.
    run_install_console_handler();

    RunOutputs outputs;
    run_clear_frame_observers();
    if (!open_outputs(options, settings.fps, &outputs, &error)) {
        outputs.abandon();
        say(error);
        return EXIT_RUNTIME_FAILURE;
    }

    if (settings.show != Show::none) hide_own_console();
    run_configure(settings);
    random_force_seed(first_seed(options));
    // Paced runs wait in milliseconds: make them milliseconds.
    if (settings.fps > 0) timeBeginPeriod(1);

    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    const bool graphics_up = graphics_result() == GRAPHICS_OK;
    if (!graphics_up) {
        // The run goes on regardless: its first drawing call then ends the
        // program with the graphics error and status 255, so no file is
        // left for it.
        say(std::string("cannot open a display: ") + run_window_error());
        outputs.abandon();
    }

    const int64_t started_ns = monotonic_ns();
    RunResult run = run_webs();
    run_clear_frame_observers();  // they live only as long as this call
    std::string failure = options.stats ? print_stats(monotonic_ns() - started_ns, run) : "";
    if (failure.empty()) failure = save_outputs(options, graphics_up, run, outputs);
    // The picture stays on screen after the frame limit, until a key.
    if (failure.empty() && run.end == RunEnd::frame_limit) run = run_hold_picture(run);
    return end_process(outputs, run, failure);
}

}  // namespace

int main() {
    std::vector<std::string> words = arguments();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int status = run(static_cast<int>(words.size()), argv.data());
    std::fflush(nullptr);
    return status;
}
