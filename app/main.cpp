// quadweb: four outlines drift, rebound and thicken into a web of lines on a
// 640 x 480, 16-colour screen until a key is pressed.
//
// The entry brackets the animation with graphics mode: open it, run the
// animation, close it (the steps every program takes, program/run_steps.h,
// given the Linux streams, settings, signals and way out here). Its options choose the display, fix
// the seed, bound or pace the run, save the picture or record the run; with none of them it does
// exactly that and nothing more.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/progress_bar.h"
#include "core/exit_status.h"
#include "core/services.h"
#include "core/window_id.h"
#include "host/out_of_memory.h"
#include "host/parallel_renderer.h"
#include "host/process_end.h"
#include "host/run_control.h"
#include "program/frame_observer.h"
#include "program/options.h"
#include "program/output_file.h"
#include "program/quote.h"
#include "program/run_outputs.h"
#include "program/run_steps.h"

#ifndef QUADWEB_VERSION
#define QUADWEB_VERSION "0.0.0"
#endif

namespace {

// "quadweb: " and the message on stderr.
void say(const std::string& message) {
    std::fprintf(stderr, "quadweb: %s\n", message.c_str());
}

// What the run is set to do. A run in a screensaver's window (--root,
// --window-id) is paced and starts fresh webs unless told otherwise. False,
// with the reason, when XSCREENSAVER_WINDOW names no window.
bool settings_from(const Options& o, RunSettings* s, std::string* error) {
    const bool foreign = o.root || o.window_id >= 0;
    s->display = foreign      ? DisplayKind::foreign
                 : o.headless ? DisplayKind::headless
                 : o.terminal ? DisplayKind::terminal
                 : o.window   ? DisplayKind::window
                              : DisplayKind::fullscreen;
    s->frame_limit = o.frames;
    s->fps = o.fps > 0 ? o.fps : foreign ? SAVER_DEFAULT_FPS : 0;
    // A headless run is batch work, where speed is the point: every core by
    // default. An animation on screen does not take the whole machine.
    const bool every_core =
        o.threads == THREADS_AUTO || (o.threads == THREADS_DEFAULT && o.headless);
    s->threads = every_core                     ? parallel_available_threads()
                 : o.threads == THREADS_DEFAULT ? 1
                                                : o.threads;
    s->cycle_frames = o.cycle_frames;
    s->cycle_seconds = o.cycle_seconds >= 0             ? o.cycle_seconds
                       : foreign && o.cycle_frames == 0 ? SAVER_DEFAULT_CYCLE_SECONDS
                                                        : 0;
    s->window = o.window_id > 0 ? static_cast<uint32_t>(o.window_id) : 0;
    // A settings dialog previews a hack by adding --window-id to the command
    // that has --root: the window named wins.
    if (o.root && o.window_id < 0) {
        // The daemon names the window it made for the hack; without it the
        // hack draws on the root window itself.
        const char* named = std::getenv("XSCREENSAVER_WINDOW");
        if (named != nullptr && *named != '\0' && !parse_window_id(named, &s->window)) {
            *error = "XSCREENSAVER_WINDOW needs an X11 window id (0x1a00003 or 27262979), not " +
                     quote_text(named);
            return false;
        }
    }
    return true;
}

// Descriptors 0, 1 and 2 are open from here on (on /dev/null where they were
// not), so that no file the run opens becomes one of them and receives
// what is meant for the standard streams. False when that cannot be done.
bool open_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: this one, since those below are open.
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd != fd) {
            if (null_fd >= 0) close(null_fd);
            return false;
        }
    }
    return true;
}

// The first web's seed: --seed N's; one from the system's random source for
// --seed random, and when no seed is given to a screensaver's window, which
// shows a new web at each activation; else SEED_FROM_CLOCK. False, with the
// reason, when no random seed could be had for --seed random.
bool first_seed(const Options& o, bool foreign, RunSettings* s, std::string* error) {
    s->seed = o.seed;
    if (o.seed != SEED_RANDOM && !(foreign && o.seed == SEED_FROM_CLOCK)) return true;
    uint16_t drawn = 0;
    if (getrandom(&drawn, sizeof drawn, 0) == static_cast<ssize_t>(sizeof drawn)) {
        s->seed = drawn;
        s->seed_drawn = true;
        return true;
    }
    if (o.seed != SEED_RANDOM) return true;  // the clock, as outside a saver
    *error = std::string("cannot draw a random seed: ") + std::strerror(errno);
    return false;
}

// A headless run that writes files may take a while: how far it is, on the
// terminal, if there is one.
std::unique_ptr<ProgressBar> progress_bar(const Options& o, const RunOutputs& outputs) {
    if (!o.headless || o.frames <= 0 || outputs.empty() || !isatty(STDERR_FILENO)) return nullptr;
    auto bar = std::make_unique<ProgressBar>(stderr, static_cast<uint64_t>(o.frames),
                                             terminal_columns(STDERR_FILENO));
    run_observe_frames(bar.get(), progress_interval(o.fps));
    return bar;
}

// The way out once the signal handlers are in (settle_run): whatever was not
// put in place is dropped, the error (when the run failed) said, unless a
// signal cut it short, and the status is that of how the run ended. A run
// whose display went away ends at once, as does one whose display was left
// to a thread stuck with its server: exit's handlers could wait for ever on
// the display libraries.
int end_process(RunOutputs& outputs, const RunResult& run, const std::string& error) {
    if (run.end == RunEnd::display_lost) {
        outputs.abandon();
        std::fflush(nullptr);
        run_end_lost_display();
    }
    std::string line;
    const int status = settle_run(outputs, run, error, &line);
    if (!line.empty()) say(line);
    graphics_close();
    if (run_display_left_behind()) {
        std::fflush(nullptr);
        process_end_run();
        std::_Exit(status);
    }
    return status;
}

// The Linux program's side of the steps (program/run_steps.h).
class LinuxEntry final : public ProgramEntry {
public:
    Platform platform() const override { return Platform::on_linux; }
    std::string version_line() const override { return "quadweb " QUADWEB_VERSION; }

    bool write_out(const std::string& text) override {
        return std::fputs(text.c_str(), stdout) >= 0;
    }
    bool write_err(const std::string& text) override {
        const bool written = std::fputs(text.c_str(), stderr) >= 0 && std::fflush(stderr) == 0;
        if (!written) write_errno_ = errno;
        return written;
    }
    std::string write_failure() override { return std::strerror(write_errno_); }

    int configure(const Options& o, Plan* plan, std::string* error) override {
        // --display names the X display as XScreenSaver's hacks take it: the
        // one DISPLAY would name, and an X one even on a Wayland desktop.
        if (!o.display.empty()) {
            setenv("DISPLAY", o.display.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
        }
        RunSettings settings;
        if (!settings_from(o, &settings, error)) return EXIT_USAGE;
        if (!first_seed(o, settings.display == DisplayKind::foreign, &settings, error)) {
            return EXIT_RUNTIME_FAILURE;
        }
        run_configure(settings);
        plan->seed = settings.seed;
        plan->fps = settings.fps;
        return EXIT_OK;
    }

    // Caught from here on, so that a signal never leaves a temporary file:
    // SIGINT, SIGTERM and SIGHUP end the run cleanly; every other signal that
    // ends a process removes the temporary files first.
    void catch_endings() override {
        run_install_signal_handlers();
        process_end_install();
        process_end_add(output_files_remove_temporaries);
    }

    void outputs_opened(const Options& o, const RunOutputs& outputs) override {
        progress_ = progress_bar(o, outputs);
    }
    std::string display_error() override { return run_display_error(); }
    void animation_over() override {
        if (progress_) progress_->clear();
    }
    int end(RunOutputs& outputs, const RunResult& run, const std::string& error) override {
        return end_process(outputs, run, error);
    }

private:
    int write_errno_ = 0;
    std::unique_ptr<ProgressBar> progress_;
};

}  // namespace

// The tests build this file with the entry renamed, to run it in-process.
#ifndef QUADWEB_ENTRY
#define QUADWEB_ENTRY main
#endif

int QUADWEB_ENTRY(int argc, char** argv) {
    // Before anything opens a file.
    if (!open_standard_descriptors()) return EXIT_RUNTIME_FAILURE;
    // Memory that runs out, from here on and on every thread, is one line
    // and status 1, with no file left.
    out_of_memory_install();
    LinuxEntry entry;
    return run_program(argc, argv, entry);
}
