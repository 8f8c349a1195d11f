/*
 * Keeps the saver's two numbers in the registry and runs the dialog that edits them. While the
 * dialog is open its boxes hold the values, and each trackbar holds only an index into its field's
 * stops; the two are kept in step by dialog_proc, and OK reads the boxes. An interval of 0 stands
 * for never and is shown by the tick box, not as a number. The value given to EndDialog travels
 * back through saver_settings_dialog as the exit status.
 */
#include "win/settings.h"

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <iterator>
#include <string>

#include "program/options.h"
#include "program/quote.h"
#include "win/resource.h"
#include "win/text.h"

#ifndef QUADWEB_VERSION
#define QUADWEB_VERSION "0.0.0"
#endif
// Two steps are needed: ## pastes its argument unexpanded, so QUADWEB_WIDE must first turn
// QUADWEB_VERSION into its string, or the result would be the name LQUADWEB_VERSION.
#define QUADWEB_WIDEN(text) L##text
#define QUADWEB_WIDE(text) QUADWEB_WIDEN(text)
#define QUADWEB_WIDE_VERSION QUADWEB_WIDE(QUADWEB_VERSION)

namespace {

constexpr wchar_t KEY[] = L"Software\\quadweb";
constexpr wchar_t FPS_VALUE[] = L"FramesPerSecond";
constexpr wchar_t CYCLE_VALUE[] = L"FreshWebSeconds";

// Gives the fallback when the value is missing, of another type, too big for the four bytes
// offered, or out of range. The comparison is unsigned, so lo and hi must not be negative;
// 0xFFFFFFFF is then above hi, not -1.
int32_t read_value(HKEY key, const wchar_t* name, int32_t lo, int32_t hi, int32_t fallback) {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || value < static_cast<DWORD>(lo) || value > static_cast<DWORD>(hi)) {
        return fallback;
    }
    return static_cast<int32_t>(value);
}

// Where each trackbar stops: the values a user picks from most, closer
// together where a step changes most. The box beside it takes any value of
// the range; the trackbar then shows the nearest stop at or below it.
constexpr int32_t FPS_STOPS[] = {1,  2,   5,   10,  15,  20,  25,  30,  40,  50,  60,
                                 75, 100, 120, 150, 200, 250, 300, 400, 500, 750, 1000};
constexpr int32_t CYCLE_STOPS[] = {1,    2,    3,    5,    10,    15,    20,    30,
                                   45,   60,   90,   120,  180,   300,   600,   900,
                                   1200, 1800, 3600, 7200, 14400, 28800, 43200, 86400};

// One number of the dialog: its box, spin box and trackbar, its range, and
// what the message about a bad value calls it.
struct Field {
    int box;
    int spin;
    int slider;
    int32_t lo;
    int32_t hi;
    // Ascending, with the first stop equal to lo, so that every value in the range has a stop at
    // or below it.
    const int32_t* stops;
    int stop_count;
    const char* name;
};

constexpr Field FPS_FIELD = {QUADWEB_SETTINGS_FPS,
                             QUADWEB_SETTINGS_FPS_SPIN,
                             QUADWEB_SETTINGS_FPS_SLIDER,
                             1,
                             MAX_SAVER_FPS,
                             FPS_STOPS,
                             static_cast<int>(std::size(FPS_STOPS)),
                             "Frames a second"};
constexpr Field CYCLE_FIELD = {QUADWEB_SETTINGS_CYCLE,
                               QUADWEB_SETTINGS_CYCLE_SPIN,
                               QUADWEB_SETTINGS_CYCLE_SLIDER,
                               1,
                               MAX_SAVER_CYCLE_SECONDS,
                               CYCLE_STOPS,
                               static_cast<int>(std::size(CYCLE_STOPS)),
                               "Seconds between fresh webs"};

// Returns an index, not a value: 35 frames a second gives 7, the place of 30, because the next
// stop, 40, is above it.
int stop_at_or_below(const Field& f, int32_t value) {
    int i = 0;
    while (i + 1 < f.stop_count && f.stops[i + 1] <= value) ++i;
    return i;
}

std::wstring box_text(HWND dialog, int id) {
    const HWND box = GetDlgItem(dialog, id);
    // One more than the length, for the null that GetWindowTextW writes; the resize to the count
    // it returns drops it again.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
    text.resize(
        static_cast<size_t>(GetWindowTextW(box, text.data(), static_cast<int>(text.size()))));
    return text;
}

// A whole decimal number in the field's range, nothing else in the box.
bool read_field(HWND dialog, const Field& f, int32_t* out) {
    const std::wstring text = box_text(dialog, f.box);
    // Nine digits make at most 999999999, which fits an int32_t, so the sum below cannot overflow.
    // On every refusal *out is left as it was.
    if (text.empty() || text.size() > 9) return false;
    int32_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    if (value < f.lo || value > f.hi) return false;
    *out = value;
    return true;
}

// Setting the box sends EN_CHANGE to dialog_proc, which puts the trackbar at this same stop.
void show_value(HWND dialog, const Field& f, int32_t value) {
    SetDlgItemInt(dialog, f.box, static_cast<UINT>(value), FALSE);
    SendDlgItemMessageW(dialog, f.slider, TBM_SETPOS, TRUE, stop_at_or_below(f, value));
}

void set_up_field(HWND dialog, const Field& f, int32_t value) {
    // Positions are stop indexes, 0 to 21 for the frame rate. A page of 1 makes a click beside the
    // thumb move one stop.
    SendDlgItemMessageW(dialog, f.slider, TBM_SETRANGE, FALSE, MAKELPARAM(0, f.stop_count - 1));
    SendDlgItemMessageW(dialog, f.slider, TBM_SETPAGESIZE, 0, 1);
    // The 32-bit message, since 86400 does not fit the 16-bit limits of UDM_SETRANGE.
    SendDlgItemMessageW(dialog, f.spin, UDM_SETRANGE32, static_cast<WPARAM>(f.lo), f.hi);
    SendDlgItemMessageW(dialog, f.box, EM_SETLIMITTEXT, 9, 0);
    show_value(dialog, f, value);
}

// "Never" ticked: the interval's controls are greyed, their value kept for
// when it is unticked.
void show_never(HWND dialog, bool never) {
    CheckDlgButton(dialog, QUADWEB_SETTINGS_NEVER, never ? BST_CHECKED : BST_UNCHECKED);
    for (const int id : {CYCLE_FIELD.box, CYCLE_FIELD.spin, CYCLE_FIELD.slider}) {
        EnableWindow(GetDlgItem(dialog, id), never ? FALSE : TRUE);
    }
}

void show_settings(HWND dialog, const SaverSettings& s) {
    set_up_field(dialog, FPS_FIELD, s.fps);
    // A stored 0 is outside the field's range, so the box gets the default interval instead, ready
    // for when "Never" is unticked.
    set_up_field(dialog, CYCLE_FIELD,
                 s.cycle_seconds > 0 ? s.cycle_seconds : SAVER_DEFAULT_CYCLE_SECONDS);
    show_never(dialog, s.cycle_seconds == 0);
}

// A value that is not taken: a message naming it and the range, then its box
// again with all of it selected.
void refuse(HWND dialog, const Field& f) {
    const std::string message =
        std::string(f.name) + ": " + quote_text(utf8_text(box_text(dialog, f.box))) +
        " is not a whole number from " + std::to_string(f.lo) + " to " + std::to_string(f.hi) + ".";
    MessageBoxW(dialog, wide_text(message).c_str(), L"quadweb", MB_OK | MB_ICONWARNING);
    const HWND box = GetDlgItem(dialog, f.box);
    SetFocus(box);
    SendMessageW(box, EM_SETSEL, 0, -1);
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextW(dialog, QUADWEB_SETTINGS_NAME, L"quadweb " QUADWEB_WIDE_VERSION);
            show_settings(dialog, saver_settings_load());
            return TRUE;
        case WM_HSCROLL:
            // A trackbar moved: its stop's value in the box beside it.
            for (const Field* f : {&FPS_FIELD, &CYCLE_FIELD}) {
                // Both trackbars send the same message; lparam, the sender's handle, tells them
                // apart.
                if (reinterpret_cast<HWND>(lparam) == GetDlgItem(dialog, f->slider)) {
                    // Asked of the trackbar because wparam carries the position only for some
                    // kinds of scroll.
                    const LRESULT stop = SendDlgItemMessageW(dialog, f->slider, TBM_GETPOS, 0, 0);
                    if (stop >= 0 && stop < f->stop_count) {
                        // The EN_CHANGE this causes sets the trackbar to the stop it is already
                        // at, and TBM_SETPOS sends no WM_HSCROLL, so the two do not chase each
                        // other.
                        SetDlgItemInt(dialog, f->box, static_cast<UINT>(f->stops[stop]), FALSE);
                    }
                    return TRUE;
                }
            }
            break;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case QUADWEB_SETTINGS_FPS:
                case QUADWEB_SETTINGS_CYCLE:
                    // Typed or spun: the trackbar follows a value it can take.
                    if (HIWORD(wparam) == EN_CHANGE) {
                        const Field& f =
                            LOWORD(wparam) == QUADWEB_SETTINGS_FPS ? FPS_FIELD : CYCLE_FIELD;
                        int32_t value = 0;
                        // Half-typed or out-of-range text leaves the trackbar where it is, without
                        // a message; only OK complains.
                        if (read_field(dialog, f, &value)) {
                            SendDlgItemMessageW(dialog, f.slider, TBM_SETPOS, TRUE,
                                                stop_at_or_below(f, value));
                        }
                    }
                    return TRUE;
                case QUADWEB_SETTINGS_NEVER:
                    show_never(dialog,
                               IsDlgButtonChecked(dialog, QUADWEB_SETTINGS_NEVER) == BST_CHECKED);
                    return TRUE;
                case QUADWEB_SETTINGS_DEFAULTS:
                    // Changes only what is shown: the registry keeps the old values until OK.
                    show_settings(dialog, {SAVER_DEFAULT_FPS, SAVER_DEFAULT_CYCLE_SECONDS});
                    return TRUE;
                case IDOK: {
                    SaverSettings s = {};
                    // Checked in order, so with two bad boxes the frame rate is reported first.
                    if (!read_field(dialog, FPS_FIELD, &s.fps)) {
                        refuse(dialog, FPS_FIELD);
                        return TRUE;
                    }
                    const bool never =
                        IsDlgButtonChecked(dialog, QUADWEB_SETTINGS_NEVER) == BST_CHECKED;
                    // With "Never" ticked the greyed box is not read, so whatever it holds cannot
                    // block OK.
                    if (!never && !read_field(dialog, CYCLE_FIELD, &s.cycle_seconds)) {
                        refuse(dialog, CYCLE_FIELD);
                        return TRUE;
                    }
                    if (never) s.cycle_seconds = 0;
                    // The dialog closes even when storing fails; the 1 makes saver_settings_dialog
                    // write the message.
                    EndDialog(dialog, saver_settings_store(s) ? 0 : 1);
                    return TRUE;
                }
                // Esc and the title bar's close button arrive here too, and count as a normal end.
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: break;
            }
            break;
        default: break;
    }
    return FALSE;
}

}  // namespace

SaverSettings saver_settings_load() {
    // The defaults go in first, so a missing key returns them whole and one bad value does not
    // cost the other.
    SaverSettings s = {SAVER_DEFAULT_FPS, SAVER_DEFAULT_CYCLE_SECONDS};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    s.fps = read_value(key, FPS_VALUE, 1, MAX_SAVER_FPS, s.fps);
    // The lowest value is 0 here, unlike the dialog field's 1, because never is stored as 0.
    s.cycle_seconds = read_value(key, CYCLE_VALUE, 0, MAX_SAVER_CYCLE_SECONDS, s.cycle_seconds);
    RegCloseKey(key);
    return s;
}

bool saver_settings_store(const SaverSettings& s) {
    HKEY key = nullptr;
    // Opens the key, or creates it the first time settings are stored.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const DWORD fps = static_cast<DWORD>(s.fps);
    const DWORD cycle = static_cast<DWORD>(s.cycle_seconds);
    const bool ok =
        RegSetValueExW(key, FPS_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&fps),
                       sizeof fps) == ERROR_SUCCESS &&
        RegSetValueExW(key, CYCLE_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&cycle),
                       sizeof cycle) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

int saver_settings_dialog(uintptr_t owner) {
    HWND parent = reinterpret_cast<HWND>(owner);
    // DialogBoxParamW returns 0 for an owner that is no window, which would pass for a normal end
    // below; without an owner the dialog still shows.
    if (parent != nullptr && !IsWindow(parent)) parent = nullptr;
    // The trackbars and spin boxes are common controls.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_UPDOWN_CLASS};
    // Must come before the dialog is created, which fails if its template names a window class not
    // yet registered.
    InitCommonControlsEx(&controls);
    const INT_PTR status =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(QUADWEB_SETTINGS_DIALOG),
                        parent, dialog_proc, 0);
    // Negative means the dialog was never shown; 0 and 1 come from dialog_proc.
    if (status < 0) {
        write_stderr("quadweb: cannot show the settings: " + system_error_text(GetLastError()) +
                     "\n");
        return 1;
    }
    if (status == 1) {
        write_stderr(
            "quadweb: cannot store the settings under HKEY_CURRENT_USER\\Software\\quadweb\n");
    }
    return static_cast<int>(status);
}
