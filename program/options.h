// The command line: what a run is asked to do.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#include "program/recording_format.h"

// --threads: not given (one a core headless, else 1), or auto (one a core).
constexpr int32_t THREADS_DEFAULT = -1;
constexpr int32_t THREADS_AUTO = 0;
// The most drawing threads a run may ask for (--threads N).
constexpr int PARALLEL_MAX_THREADS = 64;
// --seed: not given (the clock ticks since the start), or random.
constexpr int32_t SEED_FROM_CLOCK = -1;
constexpr int32_t SEED_RANDOM = -2;

struct Options {
    bool window = false;             // a window instead of full screen
    bool headless = false;           // no display, no keyboard
    bool terminal = false;           // draw in the terminal, not in a window
    bool root = false;               // draw into XSCREENSAVER_WINDOW, else the root window
    int64_t window_id = -1;          // draw into this X11 window (before --root's); < 0: none
    std::string display;             // the X display to draw on; "": DISPLAY's
    int32_t seed = SEED_FROM_CLOCK;  // 0..65535, SEED_FROM_CLOCK or SEED_RANDOM
    int64_t frames = -1;             // stop after this many frames; < 0: until a key
    int32_t fps = 0;                 // at most this many frames a second; 0: unpaced
    int32_t cycle_seconds = -1;  // a fresh web every this many seconds; 0: never; < 0: not given
    int64_t cycle_frames = 0;    // a fresh web every this many frames; 0: not given
    std::string save_path;       // write the final picture here as PNG
    bool stats = false;          // one line of drawing figures on stderr at the end
    std::string record_path;     // record the run here as an animated GIF
    // What record_path is written as, by its name (checked as it is read).
    RecordingFormat record_format = RecordingFormat::gif;
    int32_t record_every = 0;           // one GIF image every this many frames; 0: the default
    int32_t threads = THREADS_DEFAULT;  // threads that draw; THREADS_AUTO: one a core
    bool help = false;
    bool version = false;
};

// The --record-every a recording uses when none is given: a headless run of
// a few thousand frames makes a GIF of a few seconds at 50 images a second.
constexpr int32_t DEFAULT_RECORD_EVERY = 20;
constexpr int32_t MAX_RECORD_EVERY = 1000000;

// A run in a window that a screensaver owns (--root, --window-id) is paced
// and starts a fresh web now and then unless --fps and --cycle say otherwise:
// at 30 frames a second the web visibly thickens for some 20 seconds before
// it covers the screen.
constexpr int32_t SAVER_DEFAULT_FPS = 30;
constexpr int32_t SAVER_DEFAULT_CYCLE_SECONDS = 20;
constexpr int32_t MAX_CYCLE_SECONDS = 86400;

// The programs the option table serves: the Linux program, and the Windows
// one, which offers no terminal, no X11 window of another program's and
// draws on one thread.
enum class Platform { on_linux, on_windows };

// Parses argv as `platform`'s program takes it. On a bad option or value, or
// one the platform does not offer ("--root is not available on Windows"),
// returns false with a one-line description of the problem in *error.
bool parse_options(int argc, char** argv, Platform platform, Options* options, std::string* error);

// The text --help prints on `platform`: the options it offers, and its exit
// statuses.
const char* usage_text(Platform platform);
