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
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/output_target.h"
#include "app/quote.h"
#include "app/run_outputs.h"
#include "core/random_control.h"
#include "core/services.h"
#include "raster/framebuffer.h"
#include "win/run.h"
#include "win/text.h"

#ifndef QUADWEB_VERSION
#define QUADWEB_VERSION "0.0.0"
#endif

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_RUNTIME_FAILURE = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_SIGNAL_BASE = 128;

void say(const std::string& line) {
    write_stderr("quadweb: " + line + "\n");
}

// The Linux program's options that have no meaning here.
std::string unavailable(const Options& o) {
    if (o.terminal) return "--terminal";
    if (o.root) return "--root";
    if (o.window_id >= 0) return "--window-id";
    if (o.threads != THREADS_DEFAULT && o.threads != 1) return "--threads";
    return "";
}

// The first web's seed: --seed N's, one from the system's random source for
// --seed random, else the clock's (SEED_FROM_CLOCK).
int32_t first_seed(const Options& o) {
    if (o.seed != SEED_RANDOM) return o.seed;
    unsigned int drawn = 0;
    rand_s(&drawn);
    return static_cast<int32_t>(drawn & 0xFFFF);
}

// The --stats line: how much was drawn and how fast. "" or why it could not
// be written.
std::string print_stats(int64_t elapsed_ns, uint16_t seed) {
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const uint64_t frames = run_frames_drawn();
    char line[200];
    std::snprintf(line, sizeof line,
                  "quadweb: %llu frames, %llu lines, %llu pixels in %.3f s, %.0f frames/s, "
                  "seed %u\n",
                  static_cast<unsigned long long>(frames),
                  static_cast<unsigned long long>(framebuffer_counters.lines),
                  static_cast<unsigned long long>(framebuffer_counters.pixels), seconds,
                  seconds > 0 ? static_cast<double>(frames) / seconds : 0.0,
                  static_cast<unsigned>(seed));
    return write_stderr(line)
               ? ""
               : "cannot write the --stats line: " + system_error_text(GetLastError());
}

bool run_is_over() {
    return run_caught_signal() != 0;
}

// Creates the files the options ask for, before the run, so that an
// unwritable name is reported before the first frame; the recording then
// takes an image every K frames.
bool open_outputs(const Options& o, const RunSettings& s, RunOutputs* outputs, std::string* error) {
    if (!o.save_path.empty()) {
        auto picture = std::make_unique<PictureOutput>(run_is_over);
        if (!picture->open(o.save_path, error)) return false;
        outputs->add(std::move(picture));
    }
    if (!o.record_path.empty()) {
        auto recording = std::make_unique<RecordingOutput>(run_is_over);
        if (!recording->open(o.record_path, s.fps > 0 ? s.fps : GIF_DEFAULT_RATE, error)) {
            return false;
        }
        run_observe_frames(
            recording->observer(),
            static_cast<uint32_t>(o.record_every > 0 ? o.record_every : DEFAULT_RECORD_EVERY));
        outputs->add(std::move(recording));
    }
    return true;
}

// After a run that ended well (a key, the frame limit): the final picture
// into every file, then all of them put in place. "" or why not.
std::string save_outputs(const Options& o, bool graphics_up, RunOutputs& outputs) {
    if (run_end() == RunEnd::output_failed) return outputs.failure();
    if (run_end() != RunEnd::key && run_end() != RunEnd::frame_limit) return "";
    if (!graphics_up && !o.save_path.empty()) {
        return "nothing to save to " + quote_text(o.save_path) + ": no display was opened";
    }
    std::vector<uint8_t> picture(FRAMEBUFFER_SIZE);
    framebuffer_copy_rows(picture.data());
    std::string error;
    if (!outputs.commit(picture.data(), run_frames_drawn(), &error)) return error;
    return "";
}

int exit_status(RunEnd end) {
    switch (end) {
        case RunEnd::signal: return EXIT_SIGNAL_BASE + run_caught_signal();
        case RunEnd::display_lost:
        case RunEnd::output_failed: return EXIT_RUNTIME_FAILURE;
        case RunEnd::running:
        case RunEnd::key:
        case RunEnd::frame_limit:
        case RunEnd::cycle: break;
    }
    return EXIT_OK;
}

// The way out: whatever was not put in place is dropped, the error (when the
// run failed) said, unless Ctrl+C cut it short, and the status is that of how
// the run ended.
int end_process(RunOutputs& outputs, RunEnd end, const std::string& error) {
    outputs.abandon();
    if (end == RunEnd::display_lost) say("lost the display");
    if (!error.empty()) {
        end = run_caught_signal() != 0 ? RunEnd::signal : RunEnd::output_failed;
        if (end == RunEnd::output_failed) say(error);
    }
    graphics_close();
    return exit_status(end);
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
    if (!parse_options(argc, argv, &options, &error)) {
        say(error + " (see 'quadweb --help')");
        return EXIT_USAGE;
    }
    if (options.help) return write_stdout(usage_text()) ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    if (options.version) {
        return write_stdout("quadweb " QUADWEB_VERSION "\n") ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    }
    if (const std::string name = unavailable(options); !name.empty()) {
        say(name + " is not available on Windows (see 'quadweb --help')");
        return EXIT_USAGE;
    }
    if (!options.save_path.empty() && !options.record_path.empty() &&
        same_output(options.save_path, options.record_path)) {
        say("--save " + quote_text(options.save_path) + " and --record " +
            quote_text(options.record_path) + " are the same file (see 'quadweb --help')");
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
    if (!open_outputs(options, settings, &outputs, &error)) {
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
    const uint16_t seed = run_webs();
    run_clear_frame_observers();  // they live only as long as this call
    std::string failure = options.stats ? print_stats(monotonic_ns() - started_ns, seed) : "";
    if (failure.empty()) failure = save_outputs(options, graphics_up, outputs);
    // The picture stays on screen after the frame limit, until a key.
    if (failure.empty() && run_end() == RunEnd::frame_limit) run_hold_picture();
    return end_process(outputs, run_end(), failure);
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
