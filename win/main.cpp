// quadweb.exe: the program on Windows, with the Linux program's options,
// messages and exit statuses (the option table is the same code). With no
// options it covers the monitor it starts on with the animation at the
// largest whole scale, seeded from the clock, until a key is pressed.
#include <windows.h>
// After windows.h:
#include <mmsystem.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/gif_recorder.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/png_file.h"
#include "app/quote.h"
#include "core/frame_loop.h"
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

// The options of the Linux program that have no meaning here.
std::string unavailable(const Options& o) {
    if (o.terminal) return "--terminal";
    if (o.root) return "--root";
    if (o.window_id >= 0) return "--window-id";
    if (o.threads != THREADS_DEFAULT && o.threads != 1) return "--threads";
    return "";
}

// The --stats line: how much was drawn and how fast.
std::string print_stats(int64_t elapsed_ns) {
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const uint64_t frames = run_frames_drawn();
    char line[200];
    std::snprintf(line, sizeof line,
                  "quadweb: %llu frames, %llu lines, %llu pixels in %.3f s, %.0f frames/s\n",
                  static_cast<unsigned long long>(frames),
                  static_cast<unsigned long long>(framebuffer_counters.lines),
                  static_cast<unsigned long long>(framebuffer_counters.pixels), seconds,
                  seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    return write_stderr(line)
               ? ""
               : "cannot write the --stats line: " + system_error_text(GetLastError());
}

int fail_run(const std::string& error, OutputFile& png_out, GifRecorder& recorder) {
    png_out.abandon();
    recorder.abandon();
    if (run_caught_signal() != 0) return EXIT_SIGNAL_BASE + run_caught_signal();
    say(error);
    return EXIT_RUNTIME_FAILURE;
}

int lost_display(OutputFile& png_out, GifRecorder& recorder) {
    png_out.abandon();
    recorder.abandon();
    say("lost the display");
    return EXIT_RUNTIME_FAILURE;
}

// After the animation has returned: save the picture, hold it on screen when
// the frame limit stopped the run, and work out the exit status. Both files
// are written out in full before either is put in place.
int finish_run(const Options& o, bool graphics_up, OutputFile& png_out, GifRecorder& recorder) {
    if (run_end() == RunEnd::signal) {
        png_out.abandon();
        recorder.abandon();
        return EXIT_SIGNAL_BASE + run_caught_signal();
    }
    if (run_end() == RunEnd::output_failed) return fail_run(recorder.failure(), png_out, recorder);
    std::vector<uint8_t> picture(FRAMEBUFFER_SIZE);
    framebuffer_copy_rows(picture.data());
    std::string error;
    if (!o.save_path.empty()) {
        if (!graphics_up) {
            recorder.abandon();
            say("nothing to save to " + quote_text(o.save_path) + ": no display was opened");
            return EXIT_RUNTIME_FAILURE;
        }
        if (!write_png(png_out, picture.data(), &error)) return fail_run(error, png_out, recorder);
    }
    const bool recording = recorder.is_open();
    if (recording && !recorder.complete(picture.data(), run_frames_drawn(), &error)) {
        return fail_run(error, png_out, recorder);
    }
    if (!o.save_path.empty() && !png_out.commit(&error)) return fail_run(error, png_out, recorder);
    if (recording && !recorder.commit(&error)) return fail_run(error, png_out, recorder);
    if (run_end() == RunEnd::frame_limit) {
        run_hold_picture();
        if (run_end() == RunEnd::signal) return EXIT_SIGNAL_BASE + run_caught_signal();
    }
    return EXIT_OK;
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
    if (options.help) {
        return write_stdout(usage_text()) ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    }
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

    run_install_console_handler();

    OutputFile png_out;
    if (!options.save_path.empty() && !png_out.open(options.save_path, &error)) {
        say(error);
        return EXIT_RUNTIME_FAILURE;
    }
    run_clear_frame_observers();
    GifRecorder recorder;
    if (!options.record_path.empty()) {
        if (!recorder.open(options.record_path, settings.fps > 0 ? settings.fps : GIF_DEFAULT_RATE,
                           &error)) {
            png_out.abandon();
            say(error);
            return EXIT_RUNTIME_FAILURE;
        }
        run_observe_frames(&recorder,
                           static_cast<uint32_t>(options.record_every > 0 ? options.record_every
                                                                          : DEFAULT_RECORD_EVERY));
    }

    if (settings.show != Show::none) hide_own_console();
    run_configure(settings);
    random_force_seed(options.seed);
    // Paced runs wait in milliseconds: make them milliseconds.
    if (settings.fps > 0) timeBeginPeriod(1);

    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    // Without a window the run goes on regardless: its first drawing call
    // then ends the program with the graphics error and status 255.
    const bool graphics_up = graphics_result() == GRAPHICS_OK;
    if (!graphics_up) {
        say(std::string("cannot open a display: ") + run_window_error());
        png_out.abandon();
        recorder.abandon();
    }

    const int64_t started_ns = monotonic_ns();
    run_webs(options.seed);
    run_clear_frame_observers();
    const std::string stats_error = options.stats ? print_stats(monotonic_ns() - started_ns) : "";
    if (run_end() == RunEnd::display_lost) return lost_display(png_out, recorder);
    const int status = stats_error.empty() ? finish_run(options, graphics_up, png_out, recorder)
                                           : fail_run(stats_error, png_out, recorder);
    if (run_end() == RunEnd::display_lost) return lost_display(png_out, recorder);
    graphics_close();
    return status;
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
