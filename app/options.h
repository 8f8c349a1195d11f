// The command line: what a run is asked to do.
#pragma once

#include <stdint.h>

#include <string>

struct Options {
    bool window = false;       // a window instead of full screen
    bool headless = false;     // no display, no keyboard
    bool terminal = false;     // draw in the terminal, not in a window
    int32_t seed = -1;         // 0..65535; < 0: from the clock
    int64_t frames = -1;       // stop after this many frames; < 0: until a key
    int32_t fps = 0;           // at most this many frames a second; 0: unpaced
    std::string save_path;     // write the final picture here as PNG
    bool stats = false;        // one line of drawing figures on stderr at the end
    bool help = false;
    bool version = false;
};

// Parses argv. On a bad option or value returns false with a one-line
// description of the problem in *error.
bool parse_options(int argc, char** argv, Options* options, std::string* error);

// The text --help prints.
const char* usage_text();
