/*
 * Turns the command line into an Options and holds the help text. parse_options walks argv once,
 * left to right: it splits an argument into name and value, stores what the option asks for, and
 * stops at the first bad one with a message. Numeric values go through parse_number, whose bounds
 * make the later narrowing casts lossless. Rules that join several options are checked after the
 * walk, so the order in which they were given does not matter.
 */
#include "app/options.h"

#include <charconv>
#include <string_view>

namespace {

constexpr int64_t MAX_FRAMES = INT64_MAX;
// The --fps message spells this limit out as text, so the two change together.
constexpr int32_t MAX_FPS = 1000000;

// A whole decimal number in [lo, hi], nothing else (no sign, no spaces, no
// trailing characters).
bool parse_number(std::string_view text, int64_t lo, int64_t hi, int64_t* out) {
    // from_chars would accept a leading minus, so the first character must be a digit. The empty
    // test comes first because front() needs a character.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" stops at the x, short of the end, and a number too large for int64_t sets ec; both are
    // refused.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if (value < lo || value > hi) return false;
    *out = value;
    return true;
}

}  // namespace

// Ranges and defaults are written here by hand, so a changed limit or option needs its line
// changed too.
const char* usage_text() {
    return "Usage: quadweb [OPTION]...\n"
           "Four coloured outlines drift and rebound across a 640 x 480, 16-colour screen,\n"
           "never erased, until a key is pressed.\n"
           "\n"
           "  --window          a window at the largest whole scale that fits, not full screen\n"
           "  --headless        no display and no keyboard; needs --frames\n"
           "  --terminal        draw in this terminal (also the choice when no graphical\n"
           "                    display can be opened and the output is a terminal)\n"
           "  --seed N          seed the random steps with N (0-65535) instead of the clock\n"
           "  --frames N        stop after N frames and keep the picture until a key\n"
           "  --fps N           draw at most N frames a second (default: as fast as possible)\n"
           "  --save FILE.png   when the run ends, write the picture to FILE.png\n"
           "  --stats           at the end, write frames, lines, pixels and frames a second\n"
           "                    to stderr\n"
           "  --record FILE.gif record the run as a looping animated GIF in FILE.gif\n"
           "  --record-every K  one GIF image every K frames (default: 20); the GIF plays\n"
           "                    at --fps images a second (at most 50), else at 50\n"
           "  --help            show this help and exit\n"
           "  --version         show the version and exit\n"
           "\n"
           "Exit status: 0 after a normal run; 1 on a runtime failure (such as an unwritable\n"
           "--save file); 2 on a bad option; 255 when there is no graphics mode to draw in;\n"
           "128 + the signal number after SIGHUP (129), SIGINT (130) or SIGTERM (143).\n";
}

// A repeated option overwrites the earlier value: "--frames 5 --frames 9" gives 9. On failure *o
// keeps what was stored before the bad argument.
bool parse_options(int argc, char** argv, Options* o, std::string* error) {
    *o = Options{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        // Only the first '=' splits, so "--save=a=b.png" gives the value "a=b.png".
        if (const size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        // An option whose branch below reads value must be listed here, or its value stays empty
        // and "--name=value" is refused.
        const bool takes_value =
            name == "--seed" || name == "--frames" || name == "--fps" || name == "--save" ||
                                 name == "--record" || name == "--record-every";
        if (takes_value && !has_value) {
            if (i + 1 >= argc) {
                *error = "option '" + std::string(name) + "' needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, and the loop then skips it.
            // "--seed=" has a value, the empty one, so it does not reach here and parse_number
            // refuses it.
            value = argv[++i];
        } else if (!takes_value && has_value) {
            *error = "option '" + std::string(name) + "' takes no value";
            return false;
        }
        int64_t n = 0;
        if (name == "--window") {
            o->window = true;
        } else if (name == "--headless") {
            o->headless = true;
        } else if (name == "--terminal") {
            o->terminal = true;
        } else if (name == "--stats") {
            o->stats = true;
        } else if (name == "--help") {
            o->help = true;
        } else if (name == "--version") {
            o->version = true;
        } else if (name == "--seed") {
            if (!parse_number(value, 0, 65535, &n)) {
                *error = "--seed needs a whole number from 0 to 65535, not '" + std::string(value) + "'";
                return false;
            }
            o->seed = static_cast<int32_t>(n);
        } else if (name == "--frames") {
            if (!parse_number(value, 0, MAX_FRAMES, &n)) {
                *error = "--frames needs a whole number of 0 or more, not '" + std::string(value) + "'";
                return false;
            }
            o->frames = n;
        } else if (name == "--fps") {
            // Zero is refused here; in Options it stands for an unpaced run.
            if (!parse_number(value, 1, MAX_FPS, &n)) {
                *error = "--fps needs a whole number from 1 to 1000000, not '" + std::string(value) + "'";
                return false;
            }
            o->fps = static_cast<int32_t>(n);
        } else if (name == "--save") {
            if (value.empty()) {
                *error = "--save needs a file name";
                return false;
            }
            o->save_path = std::string(value);
        } else if (name == "--record") {
            // "--record=" arrives here with an empty name, which the check after the loop would
            // take for no recording.
            if (value.empty()) {
                *error = "--record needs a file name";
                return false;
            }
            o->record_path = std::string(value);
        } else if (name == "--record-every") {
            // Starting at 1 leaves 0 to mean that the option was not given.
            if (!parse_number(value, 1, MAX_RECORD_EVERY, &n)) {
                *error = "--record-every needs a whole number from 1 to 1000000, not '" +
                         std::string(value) + "'";
                return false;
            }
            o->record_every = static_cast<int32_t>(n);
        } else {
            *error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
    }
    // Help and version skip the checks below, so "--help --headless" succeeds, but a bad argument
    // anywhere has already failed.
    if (o->help || o->version) return true;
    // Negative means --frames was not given; "--frames 0" passes.
    if (o->headless && o->frames < 0) {
        *error = "--headless needs --frames N (there is no keyboard to end it)";
        return false;
    }
    if (o->record_every != 0 && o->record_path.empty()) {
        *error = "--record-every needs --record FILE.gif";
        return false;
    }
    if (o->headless && o->window) {
        *error = "--headless and --window cannot be used together";
        return false;
    }
    // --headless with --window was refused above, so at most one of them is set here and the
    // message can name it.
    if (o->terminal && (o->headless || o->window)) {
        *error = std::string("--terminal and ") + (o->headless ? "--headless" : "--window") +
                 " cannot be used together";
        return false;
    }
    return true;
}
