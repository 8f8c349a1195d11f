// quadweb.com, the DOS entry: graphics mode in, the animation, graphics mode
// out, exactly as on Linux. The command tail may fix the seed and the number
// of frames, save the picture as a BMP, or ask for the usage; with nothing in
// it the program writes nothing on the text screen.
//
// The entry runs once a run: everything here is made small, not fast,
// which keeps quadweb.com under 10 KB.
#pragma GCC optimize("Os")

#include "core/exit_status.h"
#include "core/frame_loop.h"
#include "core/option_text.h"
#include "core/random_control.h"
#include "core/services.h"
#include "dos/dos_host.h"

namespace {

constexpr int MAX_WORD = 64;  // longest word of the command tail kept

// What /?, -h and --help print: the options the DOS program takes. Lines
// under 80 characters, so that none wraps on the text screen.
constexpr char USAGE[] =
    "Usage: quadweb.com [--seed N] [--frames N] [--save FILE.BMP]\r\n"
    "Four outlines drift and rebound into a web of lines until a key is pressed.\r\n"
    "\r\n"
    "  --seed N         seed the random steps with N (0-65535); default: the clock\r\n"
    "  --frames N       stop after N frames and keep the picture until a key\r\n"
    "  --save FILE.BMP  when the run ends, write the picture as a 16-colour BMP\r\n"
    "                   (a name without an extension is a BMP too)\r\n"
    "  /?, -h, --help   show this help\r\n"
    "\r\n"
    "Exit status: 0 after a normal run; 1 when the picture cannot be written;\r\n"
    "2 on a bad option; 255 when there is no graphics mode to draw in.\r\n";

struct Options {
    int32_t seed = -1;
    int64_t frames = -1;
    char save_path[MAX_WORD + 1] = {};
    bool help = false;
};

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

bool equal(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Whether --save may write a BMP under `path`: its extension is .BMP in any
// case, or it has none (a device such as PRN, or a name of its own choosing).
bool bmp_name(const char* path) {
    const char* dot = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '.') dot = p;
        if (*p == '\\' || *p == '/' || *p == ':') dot = nullptr;
    }
    if (dot == nullptr || dot[1] == '\0') return true;
    const char* want = "BMP";
    for (const char* p = dot + 1; *p != '\0'; ++p, ++want) {
        if (*want == '\0' || (*p & ~0x20) != *want) return false;
    }
    return *want == '\0';
}

// A whole decimal number in [0, hi], nothing else.
bool parse_number(const char* text, int64_t hi, int64_t* out) {
    if (*text == '\0') return false;
    int64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        const int digit = *text - '0';
        if (value > (hi - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// "quadweb: " what, then the offending word in quotes when there is one,
// then the rest.
void fail(const char* what, const char* word, const char* rest = "") {
    dos_write_text("quadweb: ");
    dos_write_text(what);
    if (word != nullptr) {
        dos_write_text(" '");
        dos_write_text(word);
        dos_write_text("'");
    }
    dos_write_text(rest);
    dos_write_text("\r\n");
}

// Splits the tail into words. Returns false (after saying why) on a bad one.
bool parse_tail(const char* tail, uint16_t length, Options* o) {
    static char words[2][MAX_WORD + 1];
    uint16_t i = 0;
    int pending = 0;  // 1: a value for --seed, 2: for --frames, 3: for --save
    for (;;) {
        while (i < length && is_space(tail[i])) ++i;
        if (i >= length || tail[i] == '\r') break;
        char* word = words[0];
        int n = 0;
        while (i < length && !is_space(tail[i]) && tail[i] != '\r') {
            if (n == MAX_WORD) {
                fail("word too long in the command line", nullptr);
                return false;
            }
            word[n++] = tail[i++];
        }
        word[n] = '\0';

        char* value = nullptr;
        if (pending == 0) {
            for (char* p = word; *p != '\0'; ++p) {
                if (*p == '=' && word[0] == '-' && word[1] == '-') {
                    *p = '\0';
                    value = p + 1;
                    break;
                }
            }
            if (equal(word, "/?") || equal(word, "-h") || equal(word, "--help")) {
                o->help = true;
                continue;
            } else if (equal(word, "--seed")) {
                pending = 1;
            } else if (equal(word, "--frames")) {
                pending = 2;
            } else if (equal(word, "--save")) {
                pending = 3;
            } else {
                fail(OPTION_UNKNOWN, word);
                return false;
            }
            if (value == nullptr) continue;
        } else {
            value = word;
        }
        int64_t number = 0;
        if (pending == 1) {
            if (!parse_number(value, SEED_MAX, &number)) {
                fail(OPTION_BAD_SEED, value);
                return false;
            }
            o->seed = static_cast<int32_t>(number);
        } else if (pending == 2) {
            if (!parse_number(value, INT64_MAX, &number)) {
                fail(OPTION_BAD_FRAMES, value);
                return false;
            }
            o->frames = number;
        } else {
            if (*value == '\0') {
                fail("--save", nullptr, OPTION_NEEDS_FILE_NAME);
                return false;
            }
            int k = 0;
            for (; value[k] != '\0'; ++k) o->save_path[k] = value[k];
            o->save_path[k] = '\0';
        }
        pending = 0;
    }
    if (pending != 0) {
        dos_write_text("quadweb: option '");
        dos_write_text(pending == 1 ? "--seed" : pending == 2 ? "--frames" : "--save");
        dos_write_text(OPTION_NEEDS_VALUE);
        dos_write_text("\r\n");
        return false;
    }
    return true;
}

}  // namespace

extern "C" int dos_main(const char* tail, uint16_t length) {
    static Options options;
    if (!parse_tail(tail, length, &options)) return EXIT_USAGE;
    if (options.help) {
        dos_write_text(USAGE);
        return EXIT_OK;
    }

    // The picture's file is created now, so an unwritable name is reported
    // before the run rather than after it.
    uint16_t file = 0;
    const bool saving = options.save_path[0] != '\0';
    if (saving && !bmp_name(options.save_path)) {
        fail("--save writes FILE.BMP (a name without an extension is a BMP too), not",
             options.save_path);
        return EXIT_USAGE;
    }
    if (saving && !dos_create(options.save_path, &file)) {
        fail("cannot create", options.save_path);
        return EXIT_RUNTIME_FAILURE;
    }
    if (saving) dos_set_output(file, options.save_path);

    random_force_seed(options.seed);
    dos_set_frame_limit(options.frames);

    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    // Without graphics mode the run goes on regardless: its first drawing
    // call then ends the program with the graphics error and status 255.
    (void)graphics_result();

    run_animation();

    int status = EXIT_OK;
    if (saving) {
        if (vga_write_bmp(file)) {
            dos_close(file);
        } else {
            dos_remove_output();
            status = EXIT_RUNTIME_FAILURE;
        }
    }
    if (dos_frame_limit_reached()) dos_hold_picture();
    graphics_close();
    if (status != EXIT_OK) fail("cannot write the picture to", options.save_path);
    return status;
}
