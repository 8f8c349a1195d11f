// quadweb.scr: the screensaver, run by Windows as
//   quadweb.scr /s          full screen, until a key, a click or a mouse move
//   quadweb.scr /p HWND     a preview inside the window HWND (the settings'
//                           little screen), until that window goes
//   quadweb.scr /c[:HWND]   the settings dialog, owned by HWND
//   quadweb.scr             the settings dialog
// also spelled -s, /S, /p:HWND, /c HWND; letters in either case. It runs as
// a saver runs on Linux: paced (30 frames a second) with a fresh web every
// 20 seconds unless the settings say otherwise, each activation from a
// random first seed.
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>
// After windows.h:
#include <mmsystem.h>
#include <shellapi.h>

#include <cwctype>
#include <string>

#include "app/run_steps.h"  // run_webs
#include "core/random_control.h"
#include "core/services.h"
#include "win/run.h"
#include "win/settings.h"
#include "win/text.h"

namespace {

constexpr int EXIT_OK = 0;
constexpr int EXIT_RUNTIME_FAILURE = 1;
constexpr int EXIT_USAGE = 2;

enum class Mode { saver, preview, settings, bad };

struct Request {
    Mode mode = Mode::settings;
    uintptr_t window = 0;  // /p's box, /c's owner
    std::wstring word;     // what was not understood
};

// A window handle as Windows passes it: a decimal number.
bool parse_handle(const std::wstring& text, uintptr_t* out) {
    if (text.empty()) return false;
    uintptr_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<uintptr_t>(c - L'0');
    }
    *out = value;
    return true;
}

Request parse(int argc, wchar_t** argv) {
    Request r;
    if (argc < 2) return r;
    std::wstring first = argv[1];
    if (first.size() < 2 || (first[0] != L'/' && first[0] != L'-')) {
        r.mode = Mode::bad;
        r.word = first;
        return r;
    }
    const wchar_t letter = static_cast<wchar_t>(towlower(first[1]));
    // The window may follow a colon or come as the next word.
    std::wstring handle;
    if (first.size() > 2) {
        if (first[2] != L':') {
            r.mode = Mode::bad;
            r.word = first;
            return r;
        }
        handle = first.substr(3);
    } else if (argc > 2) {
        handle = argv[2];
    }
    switch (letter) {
        case L's': r.mode = Mode::saver; return r;
        case L'c':
            r.mode = Mode::settings;
            if (!handle.empty()) parse_handle(handle, &r.window);
            return r;
        case L'p':
        case L'l':  // the spelling of the earliest Windows
            r.mode = Mode::preview;
            if (!parse_handle(handle, &r.window) || r.window == 0) {
                r.mode = Mode::bad;
                r.word = first + (handle.empty() ? L"" : L" " + handle);
            }
            return r;
        default:
            r.mode = Mode::bad;
            r.word = first;
            return r;
    }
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
        write_stderr(std::string("quadweb: cannot open a display: ") + run_window_error() + "\n");
        return EXIT_RUNTIME_FAILURE;
    }
    run_webs();
    graphics_close();
    timeEndPeriod(1);
    // A preview ends when its box goes: that is its normal end.
    return run_end() == RunEnd::signal ? 128 + run_caught_signal() : EXIT_OK;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const Request r = parse(argc, argv);
    LocalFree(argv);
    switch (r.mode) {
        case Mode::saver: return run_saver(Show::saver, 0);
        case Mode::preview: return run_saver(Show::preview, r.window);
        case Mode::settings: return saver_settings_dialog(r.window);
        case Mode::bad: break;
    }
    write_stderr("quadweb: unknown screensaver argument '" + utf8_text(r.word) +
                 "' (use /s, /p HWND or /c)\n");
    return EXIT_USAGE;
}
