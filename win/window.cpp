#include "win/window.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "core/keystroke.h"
#include "core/palette.h"
#include "core/screen.h"

namespace {

constexpr wchar_t CLASS_NAME[] = L"quadweb";
constexpr wchar_t TITLE[] = L"quadweb";
// A saver ends when the mouse has moved more than this many pixels from
// where it was when the saver began: a bumped table is not a user.
constexpr int SAVER_MOUSE_SLACK = 4;
constexpr int ICON_RESOURCE = 1;

struct Dib {
    BITMAPINFOHEADER header;
    RGBQUAD colors[PALETTE_SIZE];
};

HWND window = nullptr;
HDC dc = nullptr;
Show shown = Show::none;
HWND parent_window = nullptr;
WindowEvents* events = nullptr;
bool closing = false;  // window_close destroys it: no loss to report
Dib dib;
uint8_t picture[SCREEN_PIXELS];  // what was shown last, for WM_PAINT
bool have_picture = false;
// Where the picture is drawn in the client area: once, centred in it, or for
// a saver, whose window covers every monitor, once on each monitor.
WindowLayout layouts[MAX_MONITORS] = {};
int layout_count = 0;
bool bars_due = true;
POINT saver_mouse_start = {};

void fill_dib() {
    dib.header.biSize = sizeof dib.header;
    dib.header.biWidth = SCREEN_WIDTH;
    dib.header.biHeight = -SCREEN_HEIGHT;  // top-down: rows in the order they are stored
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 8;
    dib.header.biCompression = BI_RGB;
    dib.header.biClrUsed = PALETTE_SIZE;
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        dib.colors[i] = {palette_rgb[i].b, palette_rgb[i].g, palette_rgb[i].r, 0};
    }
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* found = reinterpret_cast<std::pair<PixelRect*, int>*>(data);
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    if (found->second < MAX_MONITORS && GetMonitorInfoW(monitor, &mi)) {
        const RECT& r = mi.rcMonitor;
        found->first[found->second++] = {r.left, r.top, r.right, r.bottom};
    }
    return TRUE;
}

RECT virtual_screen();

void relayout() {
    RECT client = {};
    GetClientRect(window, &client);
    if (shown == Show::saver) {
        // Every monitor's rectangle, in the client area's coordinates: the
        // window covers the virtual screen.
        PixelRect monitors[MAX_MONITORS];
        std::pair<PixelRect*, int> found = {monitors, 0};
        EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&found));
        const RECT v = virtual_screen();
        const PixelRect covered = {v.left, v.top, v.left + client.right, v.top + client.bottom};
        layout_count = monitor_layouts(monitors, found.second, covered, layouts);
    } else {
        layouts[0] = window_layout(client.right, client.bottom, shown != Show::preview);
        layout_count = 1;
    }
    bars_due = true;
}

// Black wherever no picture is: the client area less each picture's
// rectangle (once after each layout, never a frame).
void draw_bars() {
    RECT client = {};
    GetClientRect(window, &client);
    HRGN bars = CreateRectRgn(0, 0, client.right, client.bottom);
    for (int i = 0; i < layout_count && bars != nullptr; ++i) {
        const WindowLayout& l = layouts[i];
        HRGN picture_area =
            CreateRectRgn(l.left, l.top, l.left + l.picture_width, l.top + l.picture_height);
        if (picture_area != nullptr) {
            CombineRgn(bars, bars, picture_area, RGN_DIFF);
            DeleteObject(picture_area);
        }
    }
    if (bars != nullptr) {
        FillRgn(dc, bars, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        DeleteObject(bars);
    }
    bars_due = false;
}

void draw() {
    if (bars_due) draw_bars();
    for (int i = 0; i < layout_count; ++i) {
        const WindowLayout& l = layouts[i];
        if (!have_picture) {
            const RECT r = {l.left, l.top, l.left + l.picture_width, l.top + l.picture_height};
            FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            continue;
        }
        StretchDIBits(dc, l.left, l.top, l.picture_width, l.picture_height, 0, 0, SCREEN_WIDTH,
                      SCREEN_HEIGHT, picture, reinterpret_cast<const BITMAPINFO*>(&dib),
                      DIB_RGB_COLORS, SRCCOPY);
    }
}

// The rectangle a saver covers: every monitor's.
RECT virtual_screen() {
    RECT r;
    r.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    r.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    r.right = r.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    r.bottom = r.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
    return r;
}

// The display changed (another resolution, a monitor added or taken away):
// a full-screen window covers its monitor again, a saver every monitor, and
// the picture is laid out anew at the largest whole scale that now fits.
void follow_display() {
    RECT r;
    if (shown == Show::fullscreen) {
        MONITORINFO mi = {};
        mi.cbSize = sizeof mi;
        if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &mi)) return;
        r = mi.rcMonitor;
    } else if (shown == Show::saver) {
        r = virtual_screen();
    } else {
        return;
    }
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    relayout();  // also when the size stayed and only the primary monitor moved
    InvalidateRect(window, nullptr, FALSE);
}

bool hides_cursor() {
    return shown == Show::fullscreen || shown == Show::saver;
}

void end_saver() {
    events->key(KEY_ESCAPE);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            if (hwnd == window) {
                bars_due = true;
                draw();
            }
            return 0;
        }
        case WM_SIZE:
            if (hwnd == window) relayout();
            return 0;
        case WM_DISPLAYCHANGE:
            if (hwnd == window) follow_display();
            return 0;
        case WM_SETCURSOR:
            if (hides_cursor() && LOWORD(lparam) == HTCLIENT) {
                SetCursor(nullptr);
                return TRUE;
            }
            break;
        case WM_CLOSE:
            // Closing the window is a keystroke: the run ends as a key ends it.
            if (events != nullptr) events->key(KEY_ESCAPE);
            return 0;
        case WM_DESTROY:
            if (hwnd == window && !closing && events != nullptr) events->lost();
            if (hwnd == window) {
                window = nullptr;
                dc = nullptr;
            }
            return 0;
        case WM_MOUSEMOVE:
            if (shown == Show::saver) {
                POINT p;
                GetCursorPos(&p);
                if (p.x - saver_mouse_start.x > SAVER_MOUSE_SLACK ||
                    saver_mouse_start.x - p.x > SAVER_MOUSE_SLACK ||
                    p.y - saver_mouse_start.y > SAVER_MOUSE_SLACK ||
                    saver_mouse_start.y - p.y > SAVER_MOUSE_SLACK) {
                    end_saver();
                }
            }
            return 0;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_XBUTTONDOWN:
            if (shown == Show::saver) end_saver();
            return 0;
        case WM_SYSCOMMAND:
            // No screen saver, no monitor power-off over a saver's own window.
            if (shown == Show::saver &&
                ((wparam & 0xFFF0) == SC_SCREENSAVE || (wparam & 0xFFF0) == SC_MONITORPOWER)) {
                return 0;
            }
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool is_modifier(WPARAM vk) {
    switch (vk) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_APPS: return true;
        default: return false;
    }
}

// A key pressed: its scan code with the character it types, as the BIOS
// reports it (a = 0x1E61, Esc = 0x011B, F1 = 0x3B00, Up = 0x4800). The
// character comes from the WM_CHAR that translating the press posts.
void on_key_down(const MSG& msg) {
    const uint16_t scan = static_cast<uint16_t>((msg.lParam >> 16) & 0xFF);
    if (is_modifier(msg.wParam)) {
        TranslateMessage(&msg);
        return;
    }
    uint16_t character = 0;
    if (msg.message == WM_KEYDOWN) {
        TranslateMessage(&msg);
        MSG ch;
        if (PeekMessageW(&ch, msg.hwnd, WM_CHAR, WM_CHAR, PM_REMOVE) && ch.wParam < 0x80) {
            character = static_cast<uint16_t>(ch.wParam);
        }
    }
    // With Alt held (WM_SYSKEYDOWN) the BIOS gives the scan code alone.
    events->key(static_cast<uint16_t>(scan << 8 | character));
}

void handle(const MSG& msg) {
    if (window != nullptr && msg.hwnd == window &&
        (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)) {
        if (shown == Show::saver) {
            end_saver();
        } else if (shown != Show::preview) {
            on_key_down(msg);
        }
        return;
    }
    if (msg.hwnd == window && (msg.message == WM_SYSCHAR || msg.message == WM_CHAR)) return;
    DispatchMessageW(&msg);
}

bool register_class() {
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(ICON_RESOURCE));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = CLASS_NAME;
    registered = RegisterClassExW(&wc) != 0;
    return registered;
}

// The monitor the program starts on: the one under the mouse pointer.
RECT start_monitor(bool work_area) {
    POINT p = {};
    GetCursorPos(&p);
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromPoint(p, MONITOR_DEFAULTTOPRIMARY), &mi);
    return work_area ? mi.rcWork : mi.rcMonitor;
}

std::string last_error_text(const char* what) {
    const DWORD code = GetLastError();
    if (code == 0) return what;
    char buffer[64];
    wsprintfA(buffer, " (error %lu)", code);
    return std::string(what) + buffer;
}

}  // namespace

bool window_open(Show show, uintptr_t parent, WindowEvents* e, std::string* why) {
    if (!register_class()) {
        *why = last_error_text("cannot register the window class");
        return false;
    }
    fill_dib();
    shown = show;
    events = e;
    closing = false;
    have_picture = false;
    parent_window = reinterpret_cast<HWND>(parent);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    DWORD style = 0;
    DWORD ex_style = 0;
    RECT r = {};
    HWND owner = nullptr;
    switch (show) {
        case Show::none: return false;
        case Show::window: {
            const RECT work = start_monitor(true);
            style = WS_OVERLAPPEDWINDOW;
            // The largest whole scale at which the framed window fits.
            for (int scale = 1;; ++scale) {
                RECT w = {0, 0, SCREEN_WIDTH * (scale + 1), SCREEN_HEIGHT * (scale + 1)};
                AdjustWindowRectEx(&w, style, FALSE, 0);
                if (w.right - w.left > work.right - work.left ||
                    w.bottom - w.top > work.bottom - work.top) {
                    r = {0, 0, SCREEN_WIDTH * scale, SCREEN_HEIGHT * scale};
                    break;
                }
            }
            AdjustWindowRectEx(&r, style, FALSE, 0);
            const int w = r.right - r.left;
            const int h = r.bottom - r.top;
            const int x = work.left + ((work.right - work.left) - w) / 2;
            const int y = work.top + ((work.bottom - work.top) - h) / 2;
            r = {x > work.left ? x : work.left, y > work.top ? y : work.top, 0, 0};
            r.right = r.left + w;
            r.bottom = r.top + h;
            break;
        }
        case Show::fullscreen:
            style = WS_POPUP;
            r = start_monitor(false);
            break;
        case Show::saver:
            style = WS_POPUP;
            ex_style = WS_EX_TOPMOST;
            r = virtual_screen();
            GetCursorPos(&saver_mouse_start);
            break;
        case Show::preview:
            if (!IsWindow(parent_window)) {
                *why = "no window " + std::to_string(parent) + " to preview in";
                return false;
            }
            style = WS_CHILD;
            owner = parent_window;
            GetClientRect(parent_window, &r);
            break;
    }
    window = CreateWindowExW(ex_style, CLASS_NAME, TITLE, style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, owner, nullptr, instance, nullptr);
    if (window == nullptr) {
        *why = last_error_text("cannot create the window");
        return false;
    }
    dc = GetDC(window);
    SetStretchBltMode(dc, COLORONCOLOR);
    relayout();
    ShowWindow(window, SW_SHOW);
    if (show != Show::preview) SetForegroundWindow(window);
    UpdateWindow(window);
    draw();
    return true;
}

void window_close() {
    if (window == nullptr) return;
    closing = true;
    DestroyWindow(window);
    window = nullptr;
    dc = nullptr;
    window_pump();
    closing = false;
}

bool window_is_open() {
    return window != nullptr;
}

void window_present(const uint8_t* rows) {
    if (window == nullptr) return;
    std::memcpy(picture, rows, sizeof picture);
    have_picture = true;
    draw();
    GdiFlush();
}

void window_pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) handle(msg);
    // A preview's box may belong to another program: when that program
    // closes it, the child may not hear of it.
    if (shown == Show::preview && window != nullptr && !IsWindow(parent_window)) {
        HWND gone = window;
        window = nullptr;
        dc = nullptr;
        DestroyWindow(gone);
        if (events != nullptr) events->lost();
    }
}

void window_wait(uint32_t timeout_ms, void* wake) {
    HANDLE h = static_cast<HANDLE>(wake);
    MsgWaitForMultipleObjectsEx(h != nullptr ? 1 : 0, &h, timeout_ms, QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    window_pump();
}
