/*
 * Converts text in two passes, one to ask Windows for the length and one to fill a string of that
 * size. Error messages and console output go through these conversions, while files and pipes get
 * the UTF-8 bytes unchanged.
 */
#include "win/text.h"

#include <windows.h>

std::wstring wide_text(std::string_view utf8) {
    // The API treats a length of zero as an error, so empty text never reaches it.
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string utf8_text(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

std::string system_error_text(unsigned long code) {
    // Windows allocates this buffer and stores its address here, hence the cast below and the
    // LocalFree.
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text),
        0, nullptr);
    std::string out = n > 0 ? utf8_text(std::wstring_view(text, n)) : "";
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a full stop and a line break: "Access is denied.\r\n" becomes
    // "Access is denied".
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
        out.pop_back();
    }
    return out.empty() ? "error " + std::to_string(code) : out;
}

namespace {

bool write_to(DWORD which, std::string_view text) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // Succeeds only for a console handle, which makes it the test for one.
    if (GetConsoleMode(h, &mode)) {
        const std::wstring wide = wide_text(text);
        DWORD written = 0;
        return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    // A pipe may take part of the text, so the rest is offered again; a write of zero bytes counts
    // as failure, or the loop could run forever.
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool write_stdout(std::string_view text) {
    return write_to(STD_OUTPUT_HANDLE, text);
}

bool write_stderr(std::string_view text) {
    return write_to(STD_ERROR_HANDLE, text);
}
