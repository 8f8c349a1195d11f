// The steps both programs take (run_steps.h).
#include "program/run_steps.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/exit_status.h"
#include "core/frame_loop.h"
#include "core/random_control.h"
#include "core/services.h"
#include "program/frame_observer.h"
#include "program/monotonic_clock.h"
#include "program/quote.h"
#include "program/run_policy.h"
#include "raster/framebuffer.h"

// Builds the outputs in a fixed order, picture then recording, and returns only a name clash. A
// name that could not be followed is not reported here: its reason is stored with the output, and
// RunOutputs::open returns it later, after the settings have been checked.
std::string resolve_outputs(const Options& o, RunOutputs* outputs) {
    std::string why;
    if (!o.save_path.empty()) {
        auto picture = std::make_unique<PictureOutput>(run_is_over);
        const bool followed = picture->resolve(o.save_path, &why);
        outputs->add(std::move(picture), followed ? "" : why);
    }
    if (!o.record_path.empty()) {
        auto recording = std::make_unique<RecordingOutput>(o.record_format, run_is_over);
        const bool followed = recording->resolve(o.record_path, &why);
        outputs->add(std::move(recording), followed ? "" : why);
    }
    if (!outputs->share_a_file()) return "";
    return "--save " + quote_text(o.save_path) + " and --record " + quote_text(o.record_path) +
           " are the same file";
}

// Handed to the output files as their give_up test. Only a caught signal counts: after a key or
// the frame limit the files still have to be written, so those endings must not stop a write.
bool run_is_over() {
    return run_caught_signal() != 0;
}

bool open_outputs(const Options& o, int32_t fps, RunOutputs* outputs, std::string* error) {
    // An unpaced run has fps 0, which is no playing rate, so the recording then gets the default
    // one.
    if (!outputs->open(fps > 0 ? fps : GIF_DEFAULT_RATE, error)) return false;
    if (FrameObserver* recording = outputs->observer()) {
        // With an interval of 4 in a single-threaded run, the recorder is told at frame counts 0,
        // 4, 8 and so on, since run_policy_begin sets each countdown to 1.
        run_observe_frames(
            recording,
            static_cast<uint32_t>(o.record_every > 0 ? o.record_every : DEFAULT_RECORD_EVERY));
    }
    return true;
}

RunResult run_webs() {
    run_animation();
    // Read only after the first animation has returned, and kept apart from `seed`, which moves on
    // with each web while the result reports the first.
    const uint16_t first = random_last_seed();
    uint16_t seed = first;
    while (run_end() == RunEnd::cycle) {
        // Done in 16 bits, so the web after seed 65535 gets seed 0.
        seed = static_cast<uint16_t>(seed + 1);
        random_force_seed(seed);
        run_start_next_cycle();
        run_animation();
    }
    RunResult result = run_result();
    result.first_seed = first;
    return result;
}

// Formats the totals of the whole run, all webs included. For example, 150 frames in 2500000000 ns
// read as 2.500 s and 60 frames/s; an elapsed time of zero gives a rate of 0 rather than a
// division by zero.
std::string stats_line(int64_t elapsed_ns, const RunResult& run) {
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const uint64_t frames = run.frames;
    char line[200];
    std::snprintf(line, sizeof line,
                  "quadweb: %llu frames, %llu lines, %llu pixels in %.3f s, %.0f frames/s, "
                  "seed %u\n",
                  static_cast<unsigned long long>(frames),
                  static_cast<unsigned long long>(framebuffer_counters.lines),
                  static_cast<unsigned long long>(framebuffer_counters.pixels), seconds,
                  seconds > 0 ? static_cast<double>(frames) / seconds : 0.0,
                  static_cast<unsigned>(run.first_seed));
    return line;
}

std::string save_outputs(const Options& o, bool graphics_up, const RunResult& run,
                         RunOutputs& outputs) {
    if (run.end == RunEnd::output_failed) return outputs.failure();
    // Only a key or the frame limit is a finished run whose files are kept. For other endings
    // nothing is committed, and settle_run's abandon then drops the files.
    if (run.end != RunEnd::key && run.end != RunEnd::frame_limit) return "";
    // Without a display run_program has already dropped the outputs, so commit would return true
    // with nothing written; this test turns that into an error for --save.
    if (!graphics_up && !o.save_path.empty()) {
        return "nothing to save to " + quote_text(o.save_path) + ": no display was opened";
    }
    std::vector<uint8_t> picture(FRAMEBUFFER_SIZE);
    framebuffer_copy_rows(picture.data());
    std::string error;
    if (!outputs.commit(picture.data(), run.frames, &error)) return error;
    return "";
}

int exit_status(const RunResult& run) {
    switch (run.end) {
        case RunEnd::signal: return EXIT_SIGNAL_BASE + run.signal;
        case RunEnd::display_lost:
        case RunEnd::output_failed: return EXIT_RUNTIME_FAILURE;
        case RunEnd::running:
        case RunEnd::key:
        case RunEnd::frame_limit:
        case RunEnd::cycle: break;
    }
    return EXIT_OK;
}

// Turns the run and any late error into the exit status and the line to print. The abandon comes
// first and touches nothing after a successful commit, which has settled the outputs; in every
// other case it drops them.
int settle_run(RunOutputs& outputs, RunResult run, const std::string& error, std::string* say) {
    outputs.abandon();
    say->clear();
    if (!error.empty()) {
        // A signal during the writes after the run (to a slow reader) cut it short.
        run.signal = run_caught_signal();
        // A signal wins over the error text: the status becomes EXIT_SIGNAL_BASE plus the signal
        // and nothing is said, as the failed write is then put down to the interruption.
        run.end = run.signal != 0 ? RunEnd::signal : RunEnd::output_failed;
        if (run.end == RunEnd::output_failed) *say = error;
    }
    return exit_status(run);
}

int run_program(int argc, char** argv, ProgramEntry& entry) {
    const auto say = [&entry](const std::string& line) {
        entry.write_err("quadweb: " + line + "\n");
    };
    Options options;
    std::string error;
    if (!parse_options(argc, argv, entry.platform(), &options, &error)) {
        say(error + " (see 'quadweb --help')");
        return EXIT_USAGE;
    }
    if (options.help) {
        return entry.write_out(usage_text(entry.platform())) ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    }
    if (options.version) {
        return entry.write_out(entry.version_line() + "\n") ? EXIT_OK : EXIT_RUNTIME_FAILURE;
    }
    // Each output's name followed once, here: what it leads to is where it
    // is opened, after the settings and the endings are in place.
    RunOutputs outputs;
    if (const std::string clash = resolve_outputs(options, &outputs); !clash.empty()) {
        // The return value is the only thing left to decide here, so the outputs are dropped
        // before the usage error is printed.
        outputs.abandon();
        say(clash + " (see 'quadweb --help')");
        return EXIT_USAGE;
    }
    ProgramEntry::Plan plan;
    if (const int status = entry.configure(options, &plan, &error); status != EXIT_OK) {
        say(error);
        return status;
    }
    entry.catch_endings();

    // The observer list is global to the run policy and holds plain pointers, so it is emptied
    // before this call's recorder is registered.
    run_clear_frame_observers();
    if (!open_outputs(options, plan.fps, &outputs, &error)) {
        outputs.abandon();
        say(error);
        return EXIT_RUNTIME_FAILURE;
    }
    entry.outputs_opened(options, outputs);
    random_force_seed(plan.seed);

    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    const bool graphics_up = graphics_result() == GRAPHICS_OK;
    // A signal, or the display's loss, while it was being opened: the run
    // ends before it began.
    if (!graphics_up && run_end() != RunEnd::running) return entry.end(outputs, run_result(), "");
    if (!graphics_up) {
        // The run goes on regardless: its first drawing call then ends the
        // program with the graphics error and status 255, without
        // unwinding, so no file is left for it.
        say("cannot open a display: " + entry.display_error());
        outputs.abandon();
    }

    const int64_t started_ns = monotonic_ns();
    RunResult run = run_webs();
    run_clear_frame_observers();  // they live only as long as this call
    entry.animation_over();
    std::string failure;
    // The time is taken before the files are written, so saving them does not count towards the
    // rate. If the line cannot be written, the failure skips both save_outputs and the wait for a
    // key.
    if (options.stats && !entry.write_err(stats_line(monotonic_ns() - started_ns, run))) {
        failure = "cannot write the --stats line: " + entry.write_failure();
    }
    if (failure.empty()) failure = save_outputs(options, graphics_up, run, outputs);
    // The picture stays on screen after the frame limit, until a key.
    if (failure.empty() && run.end == RunEnd::frame_limit) run = run_hold_picture(run);
    return entry.end(outputs, run, failure);
}
