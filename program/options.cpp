#include "program/options.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/option_text.h"
#include "core/window_id.h"
#include "program/file_extension.h"
#include "program/quote.h"
#include "program/recording_format.h"

namespace {

constexpr int32_t MAX_FPS = 1000000;

// What --seed says in the help: the default is the program's as it always
// was, which is nearly always the same web or two.
constexpr char SEED_HELP[] =
    "seed the random steps with N (0-65535), or random: a seed\n"
    "from the system's random source, shown by --stats and in\n"
    "the window's title. Default: the clock ticks since the\n"
    "start, nearly always 0 or 1, so nearly every run draws one\n"
    "of the same two webs (a saver's window: random)";

// What an option takes after it: a number may also be a word (auto,
// random) that stands for a value outside its range.
enum class Takes { nothing, number, file, window, display };

// One option: its name, what it takes, and what it sets. The help text is
// made from this same table, so an option cannot be parsed without being
// documented or the other way round.
struct OptionRow {
    const char* name;
    Takes takes;
    const char* value_name;  // in the help: --seed N
    const char* help;        // lines after the first are indented under it
    // The Windows program's text: AS_ON_LINUX for the same one, NOT_ON_WINDOWS
    // where it does not offer the option (no terminal, no X11 windows, one
    // thread).
    const char* windows_help;
    int64_t lo;  // a number's range, both ends taken
    int64_t hi;
    const char* unit;    // what the number counts, for the error ("seconds"), or ""
    const char* word;    // taken instead of a number, or nullptr
    int64_t word_value;  // what the word sets
    void (*set)(Options& o, int64_t number, std::string_view text);
};

// The largest count a number option takes where nothing else bounds it.
constexpr int64_t MAX_COUNT = INT64_MAX;
constexpr char AS_ON_LINUX[] = "(as on Linux)";
constexpr const char* NOT_ON_WINDOWS = nullptr;

// The text `row` shows in --help on `platform`, or nullptr where the platform
// does not offer it.
const char* help_on(const OptionRow& row, Platform platform) {
    if (platform == Platform::on_linux) return row.help;
    return row.windows_help == AS_ON_LINUX ? row.help : row.windows_help;
}

const char* platform_name(Platform platform) {
    return platform == Platform::on_linux ? "Linux" : "Windows";
}
constexpr char BAD_WINDOW_ID[] = "--window-id needs an X11 window id (0x1a00003 or 27262979), not";

const OptionRow OPTIONS[] = {
    {"--window", Takes::nothing, "",
     "a window at the largest whole scale that fits, not full\n"
     "screen (also -window)",
     AS_ON_LINUX, 0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view) { o.window = true; }},
    {"--headless", Takes::nothing, "", "no display and no keyboard; needs --frames", AS_ON_LINUX, 0,
     0, "", nullptr, 0, [](Options& o, int64_t, std::string_view) { o.headless = true; }},
    {"--terminal", Takes::nothing, "",
     "draw in this terminal (also the choice when no graphical\n"
     "display can be opened and the output is a terminal)",
     NOT_ON_WINDOWS, 0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view) { o.terminal = true; }},
    {"--root", Takes::nothing, "",
     "draw, as a screensaver hack, into the window named by\n"
     "XSCREENSAVER_WINDOW (0x... or decimal), else the root;\n"
     "30 frames a second, a fresh web every 20 seconds, no keys:\n"
     "ends on SIGTERM or when the window goes (also -root)",
     NOT_ON_WINDOWS, 0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view) { o.root = true; }},
    {"--window-id", Takes::window, "ID", "draw into X11 window ID as --root does (also -window-id)",
     NOT_ON_WINDOWS, 0, 0, "", nullptr, 0,
     [](Options& o, int64_t n, std::string_view) { o.window_id = n; }},
    {"--display", Takes::display, "NAME",
     "draw on the X display NAME, as with DISPLAY=NAME and no\n"
     "WAYLAND_DISPLAY (also -display)",
     NOT_ON_WINDOWS, 0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view s) { o.display = std::string(s); }},
    {"--seed", Takes::number, "N|random", SEED_HELP,
     "seed the random steps with N (0-65535), or random: a seed\n"
     "from the system's random source, shown by --stats. Default:\n"
     "the clock ticks since the start, nearly always 0 or 1, so\n"
     "nearly every run draws one of the same two webs",
     0, SEED_MAX, "", "random", SEED_RANDOM,
     [](Options& o, int64_t n, std::string_view) { o.seed = static_cast<int32_t>(n); }},
    {"--frames", Takes::number, "N", "stop after N frames and keep the picture until a key",
     AS_ON_LINUX, 0, MAX_COUNT, "", nullptr, 0,
     [](Options& o, int64_t n, std::string_view) { o.frames = n; }},
    {"--fps", Takes::number, "N",
     "draw at most N frames a second (default: as fast as\n"
     "possible; 30 in a saver's window)",
     "draw at most N frames a second (default: as fast as\n"
     "possible)",
     1, MAX_FPS, "", nullptr, 0,
     [](Options& o, int64_t n, std::string_view) { o.fps = static_cast<int32_t>(n); }},
    {"--cycle", Takes::number, "SECONDS",
     "every SECONDS clear the screen and start a fresh web with\n"
     "the next seed (0: never, the default; 20 in a saver window)",
     "every SECONDS clear the screen and start a fresh web with\n"
     "the next seed (0: never, the default)",
     0, MAX_CYCLE_SECONDS, "seconds", nullptr, 0,
     [](Options& o, int64_t n, std::string_view) { o.cycle_seconds = static_cast<int32_t>(n); }},
    {"--cycle-frames", Takes::number, "N", "the same every N frames, for runs that repeat exactly",
     AS_ON_LINUX, 1, MAX_COUNT, "", nullptr, 0,
     [](Options& o, int64_t n, std::string_view) { o.cycle_frames = n; }},
    {"--save", Takes::file, "FILE.png",
     "when the run ends, write the picture to FILE.png (a name\n"
     "without an extension is a PNG too; a device or a pipe,\n"
     "such as /dev/stdout, is written to, not replaced)",
     "when the run ends, write the picture to FILE.png (a name\n"
     "without an extension is a PNG too; a device or a pipe,\n"
     "such as NUL or \\\\.\\pipe\\NAME, is written to, not replaced)",
     0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view s) { o.save_path = std::string(s); }},
    {"--stats", Takes::nothing, "",
     "at the end, write frames, lines, pixels, frames a second\n"
     "and the seed to stderr",
     AS_ON_LINUX, 0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view) { o.stats = true; }},
    {"--record", Takes::file, "FILE.gif",
     "record the run as a looping animated GIF in FILE.gif, or as\n"
     "a video: FILE.mp4 (H.264, 1280x960) or FILE.webm (VP9,\n"
     "lossless); a name without an extension is a GIF",
     "record the run as a looping animated GIF in FILE.gif (a\n"
     "name without an extension is a GIF too)",
     0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view s) { o.record_path = std::string(s); }},
    {"--record-every", Takes::number, "K",
     "one image every K frames (default: 20), played at --fps\n"
     "images a second (at most 50 in a GIF, 60 in a video),\n"
     "else at 50",
     "one image every K frames (default: 20), played at --fps\n"
     "images a second (at most 50), else at 50",
     1, MAX_RECORD_EVERY, "", nullptr, 0,
     [](Options& o, int64_t n, std::string_view) { o.record_every = static_cast<int32_t>(n); }},
    {"--threads", Takes::number, "N|auto",
     "draw on N threads (1-64), or auto: one for each core this\n"
     "process may use (default: auto with --headless, else 1;\n"
     "runs with --fps draw on one)",
     NOT_ON_WINDOWS, 1, PARALLEL_MAX_THREADS, "", "auto", THREADS_AUTO,
     [](Options& o, int64_t n, std::string_view) { o.threads = static_cast<int32_t>(n); }},
    {"--help", Takes::nothing, "", "show this help and exit (also -h)",
     "show this help and exit (also -h, /?, -? and /h)", 0, 0, "", nullptr, 0,
     [](Options& o, int64_t, std::string_view) { o.help = true; }},
    {"--version", Takes::nothing, "", "show the version and exit", AS_ON_LINUX, 0, 0, "", nullptr,
     0, [](Options& o, int64_t, std::string_view) { o.version = true; }},
};

// The spellings screensaver daemons use and XScreenSaver's hacks take, with
// one dash, and -h.
struct OptionAlias {
    const char* alias;
    const char* name;
};
const OptionAlias ALIASES[] = {{"-root", "--root"},
                               {"-window-id", "--window-id"},
                               {"-window", "--window"},
                               {"-display", "--display"},
                               {"-h", "--help"}};
// Windows' own spellings of --help, the first thing its users type.
const OptionAlias WINDOWS_ALIASES[] = {
    {"/?", "--help"}, {"-?", "--help"}, {"/h", "--help"}, {"/H", "--help"}};

std::string_view windows_name(std::string_view name, Platform platform) {
    if (platform != Platform::on_windows) return name;
    for (const OptionAlias& a : WINDOWS_ALIASES) {
        if (name == a.alias) return a.name;
    }
    return name;
}

const OptionRow* find_option(std::string_view name) {
    for (const OptionAlias& a : ALIASES) {
        if (name == a.alias) name = a.name;
    }
    for (const OptionRow& row : OPTIONS) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// A whole decimal number in [lo, hi], nothing else (no sign, no spaces, no
// trailing characters).
bool parse_number(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value < lo || value > hi) return false;
    *out = value;
    return true;
}

// The error for a number outside its row's range, from the row's own bounds:
// "--fps needs a whole number from 1 to 1000000, not".
std::string option_range_message(const OptionRow& row) {
    std::string m = std::string(row.name) + " needs ";
    if (row.word != nullptr) m += std::string(row.word) + " or ";
    m += "a whole number";
    if (*row.unit != '\0') m += std::string(" of ") + row.unit;
    // Both ends, always: a number past the top is as wrong as one below
    // the bottom, and the message says where the range ends.
    return m + " from " + std::to_string(row.lo) + " to " + std::to_string(row.hi) + ", not";
}

// Checks an option's value and sets what it sets.
bool apply(const OptionRow& row, std::string_view value, Options* o, std::string* error) {
    int64_t number = 0;
    switch (row.takes) {
        case Takes::nothing: break;
        case Takes::number:
            if (row.word != nullptr && value == row.word) {
                number = row.word_value;
                break;
            }
            if (!parse_number(value, row.lo, row.hi, &number)) {
                *error = option_range_message(row) + " " + quote_text(value);
                return false;
            }
            break;
        case Takes::window: {
            uint32_t id = 0;
            if (!parse_window_id(value.data(), value.data() + value.size(), &id)) {
                *error = std::string(BAD_WINDOW_ID) + " " + quote_text(value);
                return false;
            }
            number = id;
            break;
        }
        case Takes::file:
            if (value.empty()) {
                *error = std::string(row.name) + OPTION_NEEDS_FILE_NAME;
                return false;
            }
            break;
        case Takes::display:
            if (value.empty()) {
                *error = std::string(row.name) + " needs an X display name, such as :0";
                return false;
            }
            break;
    }
    row.set(*o, number, value);
    return true;
}

// The rules between options, once all of them are read.
bool check_combinations(Options& o, std::string* error) {
    if (o.headless && o.frames < 0) {
        *error = "--headless needs --frames N (there is no keyboard to end it)";
        return false;
    }
    // A recording's format is its name's: an extension with no recorder is
    // a bad value, found before anything starts.
    if (!o.record_path.empty() && !recording_format(o.record_path, &o.record_format, error)) {
        return false;
    }
    // So is the picture's: --save writes PNG, under a name that says so or
    // under one with no extension (a device, a pipe, a FIFO).
    if (const std::string ext = file_extension(o.save_path); !ext.empty() && ext != "png") {
        *error = "--save writes FILE.png (a name without an extension is a PNG too), not " +
                 quote_text(o.save_path);
        return false;
    }
    if (o.record_every != 0 && o.record_path.empty()) {
        *error = "--record-every needs --record FILE.gif";
        return false;
    }
    if (o.headless && o.window) {
        *error = "--headless and --window cannot be used together";
        return false;
    }
    if (o.terminal && (o.headless || o.window)) {
        *error = std::string("--terminal and ") + (o.headless ? "--headless" : "--window") +
                 " cannot be used together";
        return false;
    }
    if ((o.root || o.window_id >= 0) && (o.window || o.headless || o.terminal)) {
        *error = std::string(o.root ? "--root" : "--window-id") + " and " +
                 (o.window     ? "--window"
                  : o.headless ? "--headless"
                               : "--terminal") +
                 " cannot be used together";
        return false;
    }
    if (o.cycle_seconds >= 0 && o.cycle_frames > 0) {
        *error = "--cycle and --cycle-frames cannot be used together";
        return false;
    }
    return true;
}

std::string make_usage(Platform platform) {
    constexpr size_t HELP_COLUMN = 20;
    std::string text =
        "Usage: quadweb [OPTION]...\n"
        "Four coloured outlines drift and rebound across a 640 x 480, 16-colour screen,\n"
        "never erased, until a key is pressed.\n"
        "\n";
    for (const OptionRow& row : OPTIONS) {
        const char* help = help_on(row, platform);
        if (help == nullptr) continue;
        std::string left = std::string("  ") + row.name;
        if (*row.value_name != '\0') left += std::string(" ") + row.value_name;
        left.resize(std::max(left.size() + 1, HELP_COLUMN), ' ');
        text += left;
        for (const char* c = help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n') text += std::string(HELP_COLUMN, ' ');
        }
        text += '\n';
    }
    if (platform == Platform::on_windows) {
        return text +
               "\n"
               "Exit status: 0 after a normal run; 1 on a runtime failure (such as an unwritable\n"
               "--save file or a write that failed; no file is left); 2 on a bad option (also\n"
               "--save and --record naming the same file); 255 when no window can be made (no\n"
               "graphics mode to draw in); 130 after Ctrl+C or Ctrl+Break, 129 when the console\n"
               "is closed or the session ends (no file is left either).\n";
    }
    text +=
        "\n"
        "Exit status: 0 after a normal run; 1 on a runtime failure (such as an unwritable\n"
        "--save file or a write that failed; no file is left); 2 on a bad option (also\n"
        "--save and --record naming the same file); 255 when there is no graphics mode\n"
        "to draw in; 128 + the signal number after SIGHUP (129), SIGINT (130) or SIGTERM\n"
        "(143). Any other signal that ends a process ends it as it would, after the\n"
        "temporary files are removed.\n";
    return text;
}

}  // namespace

const char* usage_text(Platform platform) {
    static const std::string linux_text = make_usage(Platform::on_linux);
    static const std::string windows_text = make_usage(Platform::on_windows);
    return (platform == Platform::on_linux ? linux_text : windows_text).c_str();
}

bool parse_options(int argc, char** argv, Platform platform, Options* o, std::string* error) {
    *o = Options{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        if (const size_t eq = arg.find('=');
            arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        const OptionRow* row = find_option(windows_name(name, platform));
        if (row == nullptr) {
            *error = std::string(OPTION_UNKNOWN) + " " + quote_text(arg);
            return false;
        }
        if (help_on(*row, platform) == nullptr) {
            *error = std::string(row->name) + " is not available on " + platform_name(platform);
            return false;
        }
        if (row->takes == Takes::nothing && has_value) {
            *error = "option '" + std::string(name) + "' takes no value";
            return false;
        }
        if (row->takes != Takes::nothing && !has_value) {
            if (i + 1 >= argc) {
                *error = "option '" + std::string(name) + OPTION_NEEDS_VALUE;
                return false;
            }
            value = argv[++i];
        }
        if (!apply(*row, value, o, error)) return false;
    }
    if (o->help || o->version) return true;
    return check_combinations(*o, error);
}
