// quadweb.scr: the screensaver, run by Windows as
//   quadweb.scr /s          full screen, until a key, a click or a mouse move
//   quadweb.scr /p HWND     a preview inside the window HWND (the settings'
//                           little screen), until that window goes
//   quadweb.scr /c[:HWND]   the settings dialog, owned by HWND
//   quadweb.scr             the settings dialog
//   quadweb.scr /?          what it takes, in a message box (also /h)
// also spelled -s, /S, /p:HWND, /c HWND; letters in either case; one of them
// a run, nothing else. It runs as a saver runs on Linux: paced (30 frames a
// second) with a fresh web every 20 seconds unless the settings say
// otherwise, each activation from a random first seed.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>
// After windows.h:
#include <mmsystem.h>
#include <shellapi.h>

#include <cwctype>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/random_control.h"
#include "core/services.h"
#include "core/window_id.h"
#include "program/quote.h"
#include "program/run_steps.h"  // run_webs
#include "win/run.h"
#include "win/settings.h"
#include "win/text.h"

#ifndef QUADWEB_VERSION
#define QUADWEB_VERSION "0.0.0"
#endif

namespace {

enum class Mode { saver, preview, settings, usage, bad };

struct Request {
    Mode mode = Mode::settings;
    uintptr_t window = 0;  // /p's box, /c's owner
    std::string error;     // Mode::bad: the line that says what is wrong
};

constexpr char ARGUMENTS[] = " (use /s, /p HWND, /c or /?)";
constexpr char HANDLE_RANGE[] = " needs a window handle (a whole number from 1 to 4294967295)";

// What /? shows, in a message box: a screensaver has no console.
constexpr char USAGE[] = "quadweb.scr, the quadweb screensaver " QUADWEB_VERSION
                         "\n"
                         "Usage: quadweb.scr /s | /p HWND | /c | /?\n"
                         "\n"
                         "/s\tthe saver on every monitor, until a key,\n"
                         "\ta click or a move of the mouse\n"
                         "/p HWND\n"
                         "\ta preview inside the window HWND\n"
                         "\t(Screen Saver Settings' little screen)\n"
                         "/c\tthe settings (also with no argument)\n"
                         "/?\tthis help (also /h)\n"
                         "\n"
                         "Exit status: 0 after a normal run; 2 on a bad\n"
                         "argument; 255 when no window can be made.";

Request refuse(std::string line) {
    Request r;
    r.mode = Mode::bad;
    r.error = std::move(line);
    return r;
}

std::string quoted(const std::wstring& word) {
    return quote_text(utf8_text(word));
}

// Windows' arguments, one of them with its window at most, each spelled /x or
// -x in either case: /s; /p HWND or /p:HWND (/l, the earliest Windows'
// spelling of it); /c, /c:HWND or /c HWND; /? or /h; nothing (the settings).
// A window handle is read by the parser Linux's --window-id uses: a whole
// number that fits, nothing after it.
Request parse(const std::vector<std::wstring>& words) {
    Request r;
    if (words.empty()) return r;
    const std::wstring& first = words[0];
    const auto unknown = [&] {
        return refuse("unknown screensaver argument " + quoted(first) + ARGUMENTS);
    };
    if (first.size() < 2 || (first[0] != L'/' && first[0] != L'-')) return unknown();
    const wchar_t letter = static_cast<wchar_t>(towlower(first[1]));
    const bool takes_window = letter == L'p' || letter == L'l' || letter == L'c';
    if (!takes_window && letter != L's' && letter != L'?' && letter != L'h') return unknown();
    // The window follows a colon, or comes as the next word.
    size_t used = 1;
    bool has_window = false;
    std::wstring handle;
    if (first.size() > 2) {
        if (!takes_window || first[2] != L':') return unknown();
        handle = first.substr(3);
        has_window = true;
    } else if (takes_window && words.size() > 1) {
        handle = words[1];
        has_window = true;
        used = 2;
    }
    const std::string spelled = utf8_text(first.substr(0, 2));
    if (words.size() > used) {
        return refuse("unexpected screensaver argument " + quoted(words[used]) + " after " +
                      spelled + ARGUMENTS);
    }
    uint32_t window = 0;
    if (has_window) {
        const std::string text = utf8_text(handle);
        if (!parse_window_id(text.data(), text.data() + text.size(), &window)) {
            return refuse(spelled + HANDLE_RANGE + ", not " + quote_text(text));
        }
    }
    r.window = window;
    switch (letter) {
        case L's': r.mode = Mode::saver; break;
        case L'?':
        case L'h': r.mode = Mode::usage; break;
        case L'c': r.mode = Mode::settings; break;
        default:
            if (!has_window) return refuse(spelled + HANDLE_RANGE);
            r.mode = Mode::preview;
            break;
    }
    return r;
}

int run_saver(Show show, uintptr_t window) {
    const SaverSettings stored = saver_settings_load();
    RunSettings settings;
    settings.show = show;
    settings.parent = window;
    settings.fps = stored.fps;
    settings.cycle_seconds = stored.cycle_seconds;
    run_configure(settings);
    // A new web at each activation.
    unsigned int drawn = 0;
    rand_s(&drawn);
    random_force_seed(static_cast<int32_t>(drawn & 0xFFFF));
    timeBeginPeriod(1);
    graphics_open(GRAPHICS_DRIVER_VGA, GRAPHICS_MODE_VGA_640x480, "");
    if (graphics_result() != GRAPHICS_OK) {
        // As the program's own window that cannot be made, and Linux's
        // screensaver window that is not there: the graphics error's status.
        write_stderr(std::string("quadweb: cannot open a display: ") + run_window_error() + "\n");
        return GRAPHICS_FAILURE_STATUS;
    }
    const RunResult run = run_webs();
    graphics_close();
    timeEndPeriod(1);
    // A preview ends when its box goes: that is its normal end.
    return run.end == RunEnd::signal ? EXIT_SIGNAL_BASE + run.signal : EXIT_OK;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    LocalFree(argv);
    const Request r = parse(words);
    switch (r.mode) {
        case Mode::saver: return run_saver(Show::saver, 0);
        case Mode::preview: return run_saver(Show::preview, r.window);
        case Mode::settings: return saver_settings_dialog(r.window);
        case Mode::usage:
            MessageBoxW(nullptr, wide_text(USAGE).c_str(), L"quadweb", MB_OK | MB_ICONINFORMATION);
            return EXIT_OK;
        case Mode::bad: break;
    }
    write_stderr("quadweb: " + r.error + "\n");
    return EXIT_USAGE;
}
