// The steps both programs take (app/main.cpp on Linux, win/main.cpp on
// Windows), from the command line to the exit status, over the run policy
// every platform gives (program/run_end.h, program/frame_observer.h): the
// options read, the files opened before the first frame, the webs, the
// --stats line, the files put in place after the last frame, and the exit
// status. Nothing here calls the system: each entry gives what differs
// (ProgramEntry) in its platform's way.
#pragma once

#include <stdint.h>

#include <string>

#include "program/options.h"
#include "program/run_end.h"
#include "program/run_outputs.h"

// The outputs the options ask for, made and their names followed (each once,
// here), into *outputs: the error when --save and --record lead to the same
// file, or "". A name that cannot be followed is said as they are opened.
std::string resolve_outputs(const Options& o, RunOutputs* outputs);

// Whether the run is over, asked by a write that waits for a slow reader.
bool run_is_over();

// Creates the files resolve_outputs made, before the run, so that an
// unwritable name is reported before the first frame; the recording then
// takes an image every --record-every frames and plays at `fps` images a
// second (0: unpaced, the GIF's default). False, with the reason, when one
// cannot be created.
bool open_outputs(const Options& o, int32_t fps, RunOutputs* outputs, std::string* error);

// The run's webs: the first from the seed random_force_seed gave or, as
// always, from the clock ticks since the start as the animation reads them;
// after each web whose time is up, a fresh one from the next seed. Returns
// how the run ended, with the first web's seed.
RunResult run_webs();

// The --stats line, its newline included: how much the run drew in
// `elapsed_ns` and how fast, and its first web's seed.
std::string stats_line(int64_t elapsed_ns, const RunResult& run);

// After a run that ended well (a key, the frame limit): the final picture
// into every file, then all of them put in place. "" or why not; a run that
// failed on the way gives its outputs' failure.
std::string save_outputs(const Options& o, bool graphics_up, const RunResult& run,
                         RunOutputs& outputs);

// The status a run that ended so ends the program with (core/exit_status.h).
int exit_status(const RunResult& run);

// The run is over: whatever was not put in place is dropped, and the status
// is that of how it ended. `error`, a failure after the animation, makes it
// a runtime failure and is the line to say (*say), unless a signal cut the
// run short; *say is "" when there is nothing to say.
int settle_run(RunOutputs& outputs, RunResult run, const std::string& error, std::string* say);

// What each program's entry gives run_program.
class ProgramEntry {
public:
    virtual Platform platform() const = 0;
    // "quadweb VERSION", the --version line without its newline.
    virtual std::string version_line() const = 0;
    // Writes to the standard output or error stream, all of it; false when it
    // could not be written, and then why (write_failure).
    virtual bool write_out(const std::string& text) = 0;
    virtual bool write_err(const std::string& text) = 0;
    virtual std::string write_failure() = 0;
    // From the options: the run's settings configured (run_configure), and
    // what the steps need of them. EXIT_OK, else the status the program ends
    // with and the line to say in *error.
    struct Plan {
        int32_t seed = SEED_FROM_CLOCK;  // the first web's (random_force_seed)
        int32_t fps = 0;                 // frames a second the run is paced at; 0: unpaced
    };
    virtual int configure(const Options& o, Plan* plan, std::string* error) = 0;
    // From here on whatever ends the run from outside (a signal, Ctrl+C)
    // ends it cleanly, leaving no temporary file.
    virtual void catch_endings() = 0;
    // The files are open and the run about to start.
    virtual void outputs_opened(const Options&, const RunOutputs&) {}
    // Why graphics mode found no display.
    virtual std::string display_error() = 0;
    // The animation is over (nothing more is drawn).
    virtual void animation_over() {}
    // The way out: the outputs settled (settle_run), what must be said said,
    // graphics mode closed; returns the status the program ends with.
    virtual int end(RunOutputs& outputs, const RunResult& run, const std::string& error) = 0;

protected:
    ~ProgramEntry() = default;
};

// The whole program over `entry`: returns its exit status.
int run_program(int argc, char** argv, ProgramEntry& entry);
