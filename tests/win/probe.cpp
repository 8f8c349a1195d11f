// The Windows tests' helper, run under wine beside the programs:
//   probe client            the quadweb window's client area on the screen: X Y W H
//   probe resize W H        gives the quadweb window a W x H client area
//   probe displaychange     sends the quadweb window WM_DISPLAYCHANGE
//   probe resources FILE    what FILE carries: its version, its icon's sizes,
//                           its manifest
//   probe dialog TITLE STEP...
//                           drives the dialog titled TITLE (see dialog() for the steps)
//   probe monitors          the monitors, a line "monitor X Y W H [primary]" each
//   probe box TITLE         the message box titled TITLE, once it is there: its
//                           text, a line "text ..." each, then its first button
//                           pressed
//   probe host W H PROGRAM ARGUMENT...
//                           makes a window with a W x H client area, runs PROGRAM
//                           with ARGUMENT... and the window's handle (a saver's
//                           preview: quadweb.scr /p HANDLE, or /p:HANDLE after
//                           an argument /p:), prints its own client
//                           area's size and that of the child window it makes, closes the window
//                           after a moment, and prints the program's exit status and how many
//                           milliseconds it took to end after that
#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

int client() {
    for (int tries = 0; tries < 600; ++tries) {  // 30 s: a loaded machine starts wine slowly
        const HWND w = FindWindowW(L"quadweb", nullptr);
        RECT r;
        POINT origin = {0, 0};
        if (w != nullptr && IsWindowVisible(w) && GetClientRect(w, &r) &&
            ClientToScreen(w, &origin)) {
            std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, r.right, r.bottom);
            return 0;
        }
        Sleep(50);
    }
    std::fprintf(stderr, "probe: no quadweb window\n");
    return 1;
}

int resources(const wchar_t* file) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    std::string info(size, '\0');
    void* text = nullptr;
    UINT length = 0;
    if (size > 0 && GetFileVersionInfoW(file, 0, size, info.data()) &&
        VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\FileVersion", &text, &length)) {
        std::printf("version %ls\n", static_cast<wchar_t*>(text));
    }
    const HMODULE m = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (m == nullptr) return 1;
    if (const HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), RT_GROUP_ICON)) {
        // A group: a header, then a 14-byte entry an image (width 0: 256).
        const auto* group = static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
        const int count = group[4] | group[5] << 8;
        std::printf("icons");
        for (int i = 0; i < count; ++i) {
            const int w = group[6 + 14 * i];
            std::printf(" %d", w == 0 ? 256 : w);
        }
        std::printf("\n");
    }
    if (const HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        const auto* manifest = static_cast<const char*>(LockResource(LoadResource(m, r)));
        std::printf("manifest %.*s\n", static_cast<int>(SizeofResource(m, r)), manifest);
    }
    return 0;
}

// Tells the quadweb window the display changed, as Windows does after a
// change of resolution (with the new size), and waits until it has handled it.
int display_changed() {
    const HWND w = FindWindowW(L"quadweb", nullptr);
    if (w == nullptr) return 1;
    SendMessageW(w, WM_DISPLAYCHANGE, 32,
                 MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    return 0;
}

int resize(int width, int height) {
    const HWND w = FindWindowW(L"quadweb", nullptr);
    if (w == nullptr) return 1;
    RECT r = {0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE)));
    return SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)
               ? 0
               : 1;
}

BOOL CALLBACK first_child(HWND w, LPARAM out) {
    *reinterpret_cast<HWND*>(out) = w;
    return FALSE;
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

int host(int width, int height, int argc, wchar_t** argv) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"probe_host";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
    RegisterClassW(&wc);
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE);
    const HWND w =
        CreateWindowW(L"probe_host", L"probe host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                      r.right - r.left, r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
    std::wstring command = L"\"" + std::wstring(argv[0]) + L"\"";
    for (int i = 1; i < argc; ++i) command += L" " + std::wstring(argv[i]);
    // After a word that ends in a colon (/p:) the handle joins it.
    const std::wstring handle = std::to_wstring(reinterpret_cast<uintptr_t>(w));
    command += command.back() == L':' ? handle : L" " + handle;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        std::fprintf(stderr, "probe: cannot run the program (error %lu)\n", GetLastError());
        return 1;
    }
    HWND child = nullptr;
    for (int tries = 0; tries < 1200 && child == nullptr; ++tries) {
        pump();
        EnumChildWindows(w, first_child, reinterpret_cast<LPARAM>(&child));
        if (child == nullptr) Sleep(25);
    }
    RECT box;
    GetClientRect(w, &box);
    std::printf("box %ld %ld\n", box.right, box.bottom);
    if (child == nullptr) {
        std::printf("child none\n");
    } else {
        RECT c;
        GetClientRect(child, &c);
        std::printf("child %ld %ld\n", c.right, c.bottom);
    }
    // Let it draw a while, then close the box as a settings dialog does.
    for (int i = 0; i < 20; ++i) {
        pump();
        Sleep(25);
    }
    const DWORD alive = WaitForSingleObject(pi.hProcess, 0);
    DestroyWindow(w);
    const ULONGLONG closed = GetTickCount64();
    const DWORD waited = WaitForSingleObject(pi.hProcess, 10000);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    std::printf("alive %d\nstatus %lu\nended_ms %llu\n", alive == WAIT_TIMEOUT ? 1 : 0,
                waited == WAIT_OBJECT_0 ? status : 999UL, GetTickCount64() - closed);
    return 0;
}

// The top-level dialog titled `title` (a dialog box or a message box), once
// it is there; nullptr after 30 s.
HWND find_dialog(const wchar_t* title) {
    for (int tries = 0; tries < 600; ++tries) {
        const HWND w = FindWindowW(L"#32770", title);
        if (w != nullptr && IsWindowVisible(w)) return w;
        Sleep(50);
    }
    return nullptr;
}

std::string narrow(const std::wstring& wide) {
    std::string out;
    for (const wchar_t c : wide) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::wstring window_text(HWND w) {
    // WM_GETTEXT, which another process's control answers with its text.
    const LRESULT length = SendMessageW(w, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

std::wstring class_of(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return name;
}

// A message box: prints its text (its static controls', line by line, each
// line "text ..."), then presses its first button as a user would.
int message_box(const wchar_t* title) {
    const HWND box = find_dialog(title);
    if (box == nullptr) {
        std::fprintf(stderr, "probe: no message box\n");
        return 1;
    }
    HWND button = nullptr;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        const std::wstring kind = class_of(c);
        if (_wcsicmp(kind.c_str(), L"Static") == 0) {
            const std::string text = narrow(window_text(c));
            size_t from = 0;
            while (from <= text.size() && !text.empty()) {
                const size_t nl = text.find('\n', from);
                std::string line = text.substr(from, nl == std::string::npos ? nl : nl - from);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::printf("text %s\n", line.c_str());
                if (nl == std::string::npos) break;
                from = nl + 1;
            }
        } else if (_wcsicmp(kind.c_str(), L"Button") == 0 && button == nullptr) {
            button = c;
        }
    }
    std::fflush(stdout);
    if (button == nullptr) return 1;
    // Not SendMessage: the press ends the box, and the owner's answer waits
    // for nothing of ours.
    SendNotifyMessageW(button, BM_CLICK, 0, 0);
    return 0;
}

// Drives the dialog titled `title` as a user would, a step at a time:
//   show          prints each control: "control ID CLASS enabled E checked C pos P text T"
//                 (P a trackbar's position, else -1)
//   type ID TEXT  puts TEXT in the box ID
//   slide ID STOP moves the trackbar ID to STOP, telling the dialog as dragging does
//   click ID      presses the button ID
// Each step reaches the dialog after the one before: every one is sent, and
// a press is sent without waiting (it may end the dialog, or open a message
// box that waits for a user) yet still before the next step's messages.
int dialog(const wchar_t* title, int argc, wchar_t** argv) {
    const HWND d = find_dialog(title);
    if (d == nullptr) {
        std::fprintf(stderr, "probe: no dialog\n");
        return 1;
    }
    for (int i = 0; i < argc; ++i) {
        const std::wstring step = argv[i];
        if (step == L"show") {
            for (HWND c = GetWindow(d, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
                const int id = GetDlgCtrlID(c);
                if (id <= 0 || id == 0xFFFF) continue;
                const std::wstring kind = class_of(c);
                const bool trackbar = _wcsicmp(kind.c_str(), L"msctls_trackbar32") == 0;
                const LRESULT pos = trackbar ? SendMessageW(c, TBM_GETPOS, 0, 0) : -1;
                const LRESULT checked =
                    _wcsicmp(kind.c_str(), L"Button") == 0 ? SendMessageW(c, BM_GETCHECK, 0, 0) : 0;
                std::printf("control %d %s enabled %d checked %d pos %d text %s\n", id,
                            narrow(kind).c_str(), IsWindowEnabled(c) ? 1 : 0,
                            static_cast<int>(checked), static_cast<int>(pos),
                            narrow(window_text(c)).c_str());
            }
        } else if (step == L"type" && i + 2 < argc) {
            SendMessageW(GetDlgItem(d, _wtoi(argv[i + 1])), WM_SETTEXT, 0,
                         reinterpret_cast<LPARAM>(argv[i + 2]));
            i += 2;
        } else if (step == L"slide" && i + 2 < argc) {
            const HWND t = GetDlgItem(d, _wtoi(argv[i + 1]));
            const int stop = _wtoi(argv[i + 2]);
            SendMessageW(t, TBM_SETPOS, TRUE, stop);
            SendMessageW(d, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, stop),
                         reinterpret_cast<LPARAM>(t));
            SendMessageW(d, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(t));
            i += 2;
        } else if (step == L"click" && i + 1 < argc) {
            SendNotifyMessageW(GetDlgItem(d, _wtoi(argv[i + 1])), BM_CLICK, 0, 0);
            i += 1;
        } else {
            std::fprintf(stderr, "probe: no step %ls\n", step.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}

BOOL CALLBACK print_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(monitor, &mi);
    std::printf("monitor %ld %ld %ld %ld%s\n", mi.rcMonitor.left, mi.rcMonitor.top,
                mi.rcMonitor.right - mi.rcMonitor.left, mi.rcMonitor.bottom - mi.rcMonitor.top,
                (mi.dwFlags & MONITORINFOF_PRIMARY) != 0 ? " primary" : "");
    return TRUE;
}

// The monitors Windows (here: wine) sees, a line "monitor X Y W H [primary]" each.
int monitors() {
    EnumDisplayMonitors(nullptr, nullptr, print_monitor, 0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && std::wstring(argv[1]) == L"client") return client();
    if (argc == 4 && std::wstring(argv[1]) == L"resize")
        return resize(_wtoi(argv[2]), _wtoi(argv[3]));
    if (argc == 3 && std::wstring(argv[1]) == L"resources") return resources(argv[2]);
    if (argc == 2 && std::wstring(argv[1]) == L"displaychange") return display_changed();
    if (argc == 3 && std::wstring(argv[1]) == L"box") return message_box(argv[2]);
    if (argc == 2 && std::wstring(argv[1]) == L"monitors") return monitors();
    if (argc >= 3 && std::wstring(argv[1]) == L"dialog") return dialog(argv[2], argc - 3, argv + 3);
    if (argc >= 5 && std::wstring(argv[1]) == L"host") {
        return host(_wtoi(argv[2]), _wtoi(argv[3]), argc - 4, argv + 4);
    }
    std::fprintf(stderr, "usage: probe client | probe host W H PROGRAM ARGUMENT...\n");
    return 2;
}
