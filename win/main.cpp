// quadweb.exe: the program on Windows, with the Linux program's options,
// messages and exit statuses: the same steps (program/run_steps.h's
// run_program), given its streams, settings and Ctrl+C here. With no options it covers the monitor
// it starts on with the animation at the largest whole scale, seeded from the clock, until a key is
// pressed.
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
#include "core/services.h"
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

// The Windows program's side of the steps (program/run_steps.h).
class WindowsEntry final : public ProgramEntry {
public:
    Platform platform() const override { return Platform::on_windows; }
    std::string version_line() const override { return "quadweb " QUADWEB_VERSION; }

    bool write_out(const std::string& text) override { return keep_error(write_stdout(text)); }
    bool write_err(const std::string& text) override { return keep_error(write_stderr(text)); }
    std::string write_failure() override { return system_error_text(write_error_); }

    int configure(const Options& o, Plan* plan, std::string*) override {
        settings_.show = o.headless ? Show::none : o.window ? Show::window : Show::fullscreen;
        settings_.frame_limit = o.frames;
        settings_.fps = o.fps;
        settings_.cycle_seconds = o.cycle_seconds > 0 ? o.cycle_seconds : 0;
        settings_.cycle_frames = o.cycle_frames;
        run_configure(settings_);
        plan->seed = first_seed(o);
        plan->fps = settings_.fps;
        return EXIT_OK;
    }

    // Ctrl+C, Ctrl+Break and the console's closing end the run cleanly from
    // here on, leaving no temporary file.
    void catch_endings() override { run_install_console_handler(); }

    void outputs_opened(const Options&, const RunOutputs&) override {
        if (settings_.show != Show::none) hide_own_console();
        // Paced runs wait in milliseconds: make them milliseconds.
        if (settings_.fps > 0) timeBeginPeriod(1);
    }
    std::string display_error() override { return run_window_error(); }
    int end(RunOutputs& outputs, const RunResult& run, const std::string& error) override {
        return end_process(outputs, run, error);
    }

private:
    bool keep_error(bool written) {
        if (!written) write_error_ = GetLastError();
        return written;
    }

    RunSettings settings_;
    DWORD write_error_ = 0;
};

}  // namespace

int main() {
    std::vector<std::string> words = arguments();
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    WindowsEntry entry;
    const int status = run_program(static_cast<int>(words.size()), argv.data(), entry);
    std::fflush(nullptr);
    return status;
}
