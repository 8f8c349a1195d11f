/*
 * Loads, stores and edits the screensaver's two numbers, going to the registry afresh at each
 * load. The dialog procedure fills its boxes from a load when it opens and stores them on OK; what
 * it hands to EndDialog comes back through DialogBoxParamW and becomes the exit status. The
 * registry and the edit boxes are held to the same limits, so a new limit has to be changed on
 * both paths.
 */
#include "win/settings.h"

#include <windows.h>

#include <tuple>

#include "app/options.h"
#include "win/resource.h"
#include "win/text.h"

namespace {

constexpr wchar_t KEY[] = L"Software\\quadweb";
constexpr wchar_t FPS_VALUE[] = L"FramesPerSecond";
constexpr wchar_t CYCLE_VALUE[] = L"FreshWebSeconds";

// Compares as unsigned, so a stored 0xFFFFFFFF counts as far above hi and not as -1. With lo = 1
// and hi = 1000, a stored 0 or 1001 gives the fallback. Data longer than the four bytes of value
// makes the query itself fail, with the same result.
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

// A whole number in [lo, hi] from an edit box, or false.
bool read_box(HWND dialog, int id, int32_t lo, int32_t hi, int32_t* out) {
    BOOL ok = FALSE;
    // Zero comes back both for a typed 0, which the cycle box allows, and for text that is no
    // number; only ok tells them apart.
    const UINT value = GetDlgItemInt(dialog, id, &ok, FALSE);
    if (!ok || value < static_cast<UINT>(lo) || value > static_cast<UINT>(hi)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            const SaverSettings s = saver_settings_load();
            SetDlgItemInt(dialog, QUADWEB_SETTINGS_FPS, static_cast<UINT>(s.fps), FALSE);
            SetDlgItemInt(dialog, QUADWEB_SETTINGS_CYCLE, static_cast<UINT>(s.cycle_seconds),
                          FALSE);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                // Filled through the out pointers below. The store is reached only once both boxes
                // have passed, so a refused value leaves the registry as it was.
                SaverSettings s = {};
                // A value out of range is not taken: the box it is in gets
                // the focus back, all of it selected, with a beep.
                for (const auto& [id, lo, hi, out] :
                     {std::tuple{QUADWEB_SETTINGS_FPS, 1, MAX_SAVER_FPS, &s.fps},
                      std::tuple{QUADWEB_SETTINGS_CYCLE, 0, MAX_SAVER_CYCLE_SECONDS,
                                 &s.cycle_seconds}}) {
                    if (!read_box(dialog, id, lo, hi, out)) {
                        MessageBeep(MB_ICONWARNING);
                        const HWND box = GetDlgItem(dialog, id);
                        SetFocus(box);
                        SendMessageW(box, EM_SETSEL, 0, -1);
                        return TRUE;
                    }
                }
                // 1 stands for a failed store, which saver_settings_dialog reports; Cancel gives
                // 0, as a good store does.
                EndDialog(dialog, saver_settings_store(s) ? 0 : 1);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            break;
        default: break;
    }
    return FALSE;
}

}  // namespace

SaverSettings saver_settings_load() {
    SaverSettings s = {SAVER_DEFAULT_FPS, SAVER_DEFAULT_CYCLE_SECONDS};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    // Each value falls back by itself: a bad frame rate does not discard a good cycle time.
    s.fps = read_value(key, FPS_VALUE, 1, MAX_SAVER_FPS, s.fps);
    s.cycle_seconds = read_value(key, CYCLE_VALUE, 0, MAX_SAVER_CYCLE_SECONDS, s.cycle_seconds);
    RegCloseKey(key);
    return s;
}

bool saver_settings_store(const SaverSettings& s) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    const DWORD fps = static_cast<DWORD>(s.fps);
    const DWORD cycle = static_cast<DWORD>(s.cycle_seconds);
    // The cycle time is written only if the frame rate was.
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
    // A handle that names no existing window is dropped, and the dialog then opens without an
    // owner.
    if (parent != nullptr && !IsWindow(parent)) parent = nullptr;
    const INT_PTR status =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(QUADWEB_SETTINGS_DIALOG),
                        parent, dialog_proc, 0);
    // DialogBoxParamW gives -1 when it cannot create the dialog, distinct from the 0 and 1 of
    // dialog_proc.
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
