// OutputFile's Windows half (program/output_file.h), so that the PNG and
// GIF writers and the run's outputs are the same code as on Linux. What a
// name leads to:
//  - nothing yet, or a regular file: the data goes to a temporary file beside
//    it, which replaces it on commit (MoveFileEx) and is removed if the write
//    fails, is abandoned or the run is ended by Ctrl+C. A file that could not
//    be replaced (read-only) is refused when it is opened, before the run.
//  - a character device or a pipe (NUL, CON, \\.\pipe\NAME): written
//    directly, as a stream, and never replaced.
//  - a directory: refused.
// Descriptors are the C runtime's, over handles.
#include "program/output_file.h"

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "win/text.h"

namespace {

constexpr wchar_t TEMP_SUFFIX[] = L".tmp-XXXXXX";
constexpr size_t TEMP_LETTERS = 6;
constexpr size_t MAX_NAME = 2 * MAX_PATH;

// The temporary files that exist now, as the console's Ctrl+C handler (on
// its own thread) can remove them: their names in fixed storage.
struct TempSlot {
    std::atomic<int> state{0};  // FREE, FILLING or LIVE
    wchar_t name[MAX_NAME] = {};
};
constexpr int FREE = 0, FILLING = 1, LIVE = 2;
TempSlot temp_slots[MAX_TEMP_FILES];

// The temporary file "TARGET.tmp-XXXXXX" beside the target, listed in
// temp_slots while it is there.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }

    // The descriptor, or -1 with the thread's last error set.
    int create(const std::string& target_name);
    bool rename_over(const std::string& target_name);
    void remove();
    bool exists() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

enum class Kind { absent, regular, stream };

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool ends_with_separator(const std::string& p) {
    return !p.empty() && (p.back() == '\\' || p.back() == '/' || p.back() == ':');
}

// The full path of a name, for comparing two of them.
std::wstring full_path(const std::string& path) {
    const std::wstring w = wide_text(path);
    wchar_t buffer[MAX_NAME];
    const DWORD n = GetFullPathNameW(w.c_str(), MAX_NAME, buffer, nullptr);
    return n > 0 && n < MAX_NAME ? std::wstring(buffer, n) : w;
}

}  // namespace

std::string output_reason(const std::string& what, const std::string& path, int error_number) {
    return output_reason(what, path, system_error_text(static_cast<DWORD>(error_number)));
}

struct OutputFile::Place {
    Kind kind = Kind::absent;
    TemporaryFile temp;
};

namespace {

// What `path` leads to, into *kind; false with the reason when it is refused.
bool resolve_output(const std::string& path, Kind* kind, std::string* error) {
    *kind = Kind::absent;
    if (path.empty() || ends_with_separator(path)) {
        *error = output_reason("cannot write", path, "Is a directory");
        return false;
    }
    const std::wstring w = wide_text(path);
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *error = output_reason("cannot write", path, "Is a directory");
        return false;
    }
    // Windows does not replace a read-only file: say so now, not after the run.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        *error = output_reason("cannot replace", path, "it is read-only");
        return false;
    }
    // Opening what is there tells a device or a pipe from a file on a disk.
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return true;  // a new file
        *error = output_reason(code == ERROR_PATH_NOT_FOUND ? "cannot create" : "cannot write",
                               path, static_cast<int>(code));
        return false;
    }
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    *kind = type == FILE_TYPE_DISK ? Kind::regular : Kind::stream;
    return true;
}

}  // namespace

OutputFile::OutputFile(GiveUp give_up) : give_up_(give_up), place_(std::make_unique<Place>()) {}

OutputFile::~OutputFile() {
    abandon();
}

bool OutputFile::find_place(std::string* error) {
    if (!resolve_output(path_, &place_->kind, error)) return false;
    direct_ = place_->kind == Kind::stream;
    return true;
}

void OutputFile::drop_temporary() {
    place_->temp.remove();
}

bool OutputFile::same_file(const OutputFile& other) const {
    if (!resolved_ || !other.resolved_) return false;
    if (place_->kind == Kind::stream || other.place_->kind == Kind::stream) return false;
    const std::wstring fa = full_path(path_);
    const std::wstring fb = full_path(other.path_);
    return CompareStringOrdinal(fa.c_str(), static_cast<int>(fa.size()), fb.c_str(),
                                static_cast<int>(fb.size()), TRUE) == CSTR_EQUAL;
}

// The target's name is its whole path. Sets the thread's last error when it
// returns -1.
int TemporaryFile::create(const std::string& target_name) {
    remove();
    int slot = -1;
    for (int i = 0; i < MAX_TEMP_FILES && slot < 0; ++i) {
        int expected = FREE;
        if (temp_slots[i].state.compare_exchange_strong(expected, FILLING)) slot = i;
    }
    std::wstring temp = wide_text(target_name) + TEMP_SUFFIX;
    if (slot < 0 || temp.size() >= MAX_NAME) {
        if (slot >= 0) temp_slots[slot].state.store(FREE);
        SetLastError(slot < 0 ? ERROR_TOO_MANY_OPEN_FILES : ERROR_FILENAME_EXCED_RANGE);
        return -1;
    }
    static const wchar_t letters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    static uint32_t state = GetTickCount() ^ (GetCurrentProcessId() << 16);
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        for (size_t k = 0; k < TEMP_LETTERS; ++k) {
            state = state * 1664525u + 1013904223u;
            temp[temp.size() - TEMP_LETTERS + k] =
                letters[(state >> 16) % (sizeof letters / 2 - 1)];
        }
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        code = GetLastError();
        if (h == INVALID_HANDLE_VALUE && code != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        temp_slots[slot].state.store(FREE);
        SetLastError(code);
        return -1;
    }
    TempSlot& s = temp_slots[slot];
    std::memcpy(s.name, temp.c_str(), (temp.size() + 1) * sizeof(wchar_t));
    s.state.store(LIVE);
    slot_ = slot;
    return _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
}

bool TemporaryFile::rename_over(const std::string& target_name) {
    if (slot_ < 0) return false;
    TempSlot& s = temp_slots[slot_];
    const std::wstring final_name = wide_text(target_name);
    if (!MoveFileExW(s.name, final_name.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    s.state.store(FREE);
    slot_ = -1;
    return true;
}

void TemporaryFile::remove() {
    if (slot_ < 0) return;
    TempSlot& s = temp_slots[slot_];
    DeleteFileW(s.name);
    s.state.store(FREE);
    slot_ = -1;
}

void output_files_remove_temporaries() {
    for (TempSlot& slot : temp_slots) {
        if (slot.state.load() == LIVE) {
            DeleteFileW(slot.name);
            slot.state.store(FREE);
        }
    }
}

bool OutputFile::open_stream(std::string* error) {
    const std::wstring w = wide_text(path_);
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = output_reason("cannot write", path_, static_cast<int>(GetLastError()));
        return false;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    return true;
}

bool OutputFile::open_temporary(std::string* error) {
    fd_ = place_->temp.create(path_);
    if (fd_ < 0) {
        *error = output_reason("cannot create", path_, static_cast<int>(GetLastError()));
        return false;
    }
    return true;
}

bool OutputFile::fail(int error_number) {
    if (failure_.empty()) failure_ = output_reason("cannot write", path_, error_number);
    return false;
}

bool OutputFile::write_out(const uint8_t* data, size_t size) {
    const HANDLE h = handle_of(fd_);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        if (!WriteFile(h, data, chunk, &written, nullptr)) {
            return fail(static_cast<int>(GetLastError()));
        }
        if (written == 0) return fail(ERROR_WRITE_FAULT);
        data += written;
        size -= written;
    }
    return true;
}

bool OutputFile::fail_closed() {
    return fail(ERROR_INVALID_HANDLE);
}

bool OutputFile::complete(std::string* error) {
    if (completed_) return true;
    bool ok = flush();
    if (ok && !direct() && !FlushFileBuffers(handle_of(fd_))) {
        ok = fail(static_cast<int>(GetLastError()));
    }
    if (fd_ >= 0 && _close(fd_) != 0 && ok) ok = fail(ERROR_WRITE_FAULT);
    fd_ = -1;
    if (!ok) {
        *error = failure_;
        abandon();
        return false;
    }
    completed_ = true;
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (!complete(error)) return false;
    completed_ = false;
    if (place_->temp.exists() && !place_->temp.rename_over(path_)) {
        fail(static_cast<int>(GetLastError()));
        *error = failure_;
        abandon();
        return false;
    }
    return true;
}

void OutputFile::abandon() {
    if (fd_ >= 0) {
        _close(fd_);
        fd_ = -1;
    }
    place_->temp.remove();
    buffered_ = 0;
    completed_ = false;
}
