#include "app/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

#include "app/quote.h"
#include "host/run_control.h"

namespace {

// Symbolic links followed at most, as the kernel does for a path.
constexpr int MAX_LINKS = 40;
constexpr size_t BUFFER_SIZE = 64 * 1024;
// Appended to the target's name for the temporary file; the X's become
// random letters.
constexpr char TEMP_SUFFIX[] = ".tmp-XXXXXX";
constexpr size_t TEMP_SUFFIX_LENGTH = sizeof TEMP_SUFFIX - 1;
// How long a write waits for a slow reader before it looks for a signal.
constexpr int WAIT_SLICE_MS = 100;

std::string reason(const std::string& what, const std::string& path, const char* why) {
    return what + " " + quote_text(path) + ": " + why;
}

std::string reason(const std::string& what, const std::string& path, int error_number) {
    return reason(what, path, std::strerror(error_number));
}

// The temporary files that exist now, as a signal handler can remove them:
// a directory descriptor and a name, in fixed storage.
struct TempSlot {
    std::atomic<int> state{0};  // FREE, FILLING or LIVE
    int dir_fd = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr int FREE = 0, FILLING = 1, LIVE = 2;
constexpr int MAX_TEMP_FILES = 4;
TempSlot temp_slots[MAX_TEMP_FILES];

// The ending signals held back while a temporary file is created and
// entered in the table, so that none is left unlisted.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old_);
    }
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

bool on_procfs(int dir_fd) {
    struct statfs fs = {};
    return fstatfs(dir_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// Whether dir_fd is this process's own descriptor directory (/proc/self/fd,
// where /dev/fd, /dev/stdout and /dev/stderr lead).
bool is_own_fd_directory(int dir_fd) {
    struct stat own = {};
    struct stat dir = {};
    return stat("/proc/self/fd", &own) == 0 && fstat(dir_fd, &dir) == 0 &&
           own.st_dev == dir.st_dev && own.st_ino == dir.st_ino;
}

void split(const std::string& p, std::string* dir, std::string* base) {
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = p;
    } else {
        *dir = slash == 0 ? "/" : p.substr(0, slash);
        *base = p.substr(slash + 1);
    }
}

// Whether the file is a mount point (a file bind-mounted there): renaming
// over it fails with EBUSY.
bool is_mount_point(int dir_fd, const char* name, const struct stat& st,
                    const struct stat& dir_st) {
    if (st.st_dev != dir_st.st_dev) return true;
    struct statx sx = {};
    return statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The kind of file a name may lead to, or the reason it may not.
const char* refusal(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISBLK(mode)) return "it is a block device, which is never written to";
    if (S_ISSOCK(mode)) return "it is a socket";
    return nullptr;
}

}  // namespace

OutputTarget::~OutputTarget() {
    if (dir_fd >= 0) close(dir_fd);
}

bool resolve_output(const std::string& path, OutputTarget* t, std::string* error) {
    if (t->dir_fd >= 0) close(t->dir_fd);
    t->dir_fd = -1;
    t->path = path;
    t->kind = OutputTarget::Kind::absent;
    std::string p = path;
    for (int links = 0;; ++links) {
        if (links > MAX_LINKS) {
            *error = reason("cannot write", path, ELOOP);
            return false;
        }
        std::string dir, base;
        split(p, &dir, &base);
        if (base.empty() || base == "." || base == "..") {
            // A name ending in a slash (or a dot) names a directory.
            struct stat st = {};
            *error = reason("cannot write", path,
                            stat(p.c_str(), &st) == 0 || errno == ENOENT ? EISDIR : errno);
            return false;
        }
        const int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) {
            *error = reason("cannot create", path, errno);
            return false;
        }
        t->dir_fd = dir_fd;
        t->name = base;
        if (fstat(dir_fd, &t->dir_st) != 0 ||
            fstatat(dir_fd, base.c_str(), &t->st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return true;  // a new file
            *error = reason("cannot write", path, errno);
            return false;
        }
        if (S_ISLNK(t->st.st_mode) && on_procfs(dir_fd)) {
            // /proc/PID/fd/N: an open descriptor, which is written to as it is.
            if (fstatat(dir_fd, base.c_str(), &t->st, 0) != 0) {
                *error = reason("cannot write", path, errno);
                return false;
            }
            if (const char* why = refusal(t->st.st_mode)) {
                *error = reason("cannot write", path, why);
                return false;
            }
            t->kind = OutputTarget::Kind::stream;
            return true;
        }
        if (S_ISLNK(t->st.st_mode)) {
            char link[PATH_MAX];
            const ssize_t n = readlinkat(dir_fd, base.c_str(), link, sizeof link);
            if (n < 0 || static_cast<size_t>(n) >= sizeof link) {
                *error = reason("cannot write", path, n < 0 ? errno : ENAMETOOLONG);
                return false;
            }
            const std::string text(link, static_cast<size_t>(n));
            p = text.front() == '/' ? text : dir + "/" + text;
            close(dir_fd);
            t->dir_fd = -1;
            continue;
        }
        if (const char* why = refusal(t->st.st_mode)) {
            *error = reason("cannot write", path, why);
            return false;
        }
        if (S_ISCHR(t->st.st_mode) || S_ISFIFO(t->st.st_mode)) {
            t->kind = OutputTarget::Kind::stream;
            return true;
        }
        t->kind = OutputTarget::Kind::regular;
        // Renaming over it would fail: find out now, not after the run.
        if (is_mount_point(dir_fd, base.c_str(), t->st, t->dir_st)) {
            *error = reason("cannot replace", path, "it is a mount point");
            return false;
        }
        const uid_t me = geteuid();
        if ((t->dir_st.st_mode & S_ISVTX) != 0 && me != 0 && t->st.st_uid != me &&
            t->dir_st.st_uid != me) {
            *error =
                reason("cannot replace", path, "it belongs to another user, in a sticky directory");
            return false;
        }
        return true;
    }
}

bool same_output(const std::string& a, const std::string& b) {
    OutputTarget ta, tb;
    std::string ignored;
    // A name that cannot be followed is reported when it is opened.
    if (!resolve_output(a, &ta, &ignored) || !resolve_output(b, &tb, &ignored)) return false;
    using Kind = OutputTarget::Kind;
    if (ta.kind != Kind::absent && tb.kind != Kind::absent && ta.st.st_dev == tb.st.st_dev &&
        ta.st.st_ino == tb.st.st_ino) {
        return true;
    }
    return ta.kind != Kind::stream && tb.kind != Kind::stream &&
           ta.dir_st.st_dev == tb.dir_st.st_dev && ta.dir_st.st_ino == tb.dir_st.st_ino &&
           ta.name == tb.name;
}

void output_files_remove_temporaries() {
    for (TempSlot& slot : temp_slots) {
        if (slot.state.load() == LIVE) {
            unlinkat(slot.dir_fd, slot.name, 0);
            slot.state.store(FREE);
        }
    }
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
    abandon();
}

bool OutputFile::open(const std::string& path, std::string* error) {
    abandon();
    failure_.clear();
    buffered_ = 0;
    completed_ = false;
    if (!resolve_output(path, &target_, error)) return false;
    if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(BUFFER_SIZE);

    if (target_.kind == OutputTarget::Kind::stream) {
        // A descriptor of this process's own is shared, not opened again:
        // the data then goes where that descriptor writes (its offset, its
        // appending), and a socket works too.
        int n = -1;
        const auto [end, ec] =
            std::from_chars(target_.name.data(), target_.name.data() + target_.name.size(), n);
        if (is_own_fd_directory(target_.dir_fd) && ec == std::errc() &&
            end == target_.name.data() + target_.name.size()) {
            fd_ = fcntl(n, F_DUPFD_CLOEXEC, 3);
        } else {
            // Never waits: a FIFO with no reader is refused at once.
            fd_ = openat(target_.dir_fd, target_.name.c_str(),
                         O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd_ < 0) {
            *error = errno == ENXIO && S_ISFIFO(target_.st.st_mode)
                         ? reason("cannot write", path, "nothing is reading from this pipe")
                         : reason("cannot write", path, errno);
            return false;
        }
        return true;
    }

    // The temporary name keeps as much of the target's as fits the
    // directory's limit on names.
    const long limit = fpathconf(target_.dir_fd, _PC_NAME_MAX);
    const size_t name_max =
        std::min<size_t>(limit > 0 ? static_cast<size_t>(limit) : NAME_MAX, NAME_MAX);
    std::string temp = target_.name.substr(0, name_max - TEMP_SUFFIX_LENGTH) + TEMP_SUFFIX;
    int slot = -1;
    for (int i = 0; i < MAX_TEMP_FILES && slot < 0; ++i) {
        int expected = FREE;
        if (temp_slots[i].state.compare_exchange_strong(expected, FILLING)) slot = i;
    }
    if (slot < 0) {
        *error = reason("cannot create", path, EMFILE);
        return false;
    }
    TempSlot& s = temp_slots[slot];
    {
        const EndingSignalsBlocked blocked;
        static const char letters[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            uint8_t random[6] = {};
            if (getrandom(random, sizeof random, 0) != sizeof random) {
                for (size_t k = 0; k < sizeof random; ++k) random[k] = static_cast<uint8_t>(rand());
            }
            for (size_t k = 0; k < sizeof random; ++k) {
                temp[temp.size() - sizeof random + k] = letters[random[k] % (sizeof letters - 1)];
            }
            fd_ =
                openat(target_.dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) {
            *error = reason("cannot create", path, errno);
            s.state.store(FREE);
            return false;
        }
        s.dir_fd = target_.dir_fd;
        std::memcpy(s.name, temp.c_str(), temp.size() + 1);
        s.state.store(LIVE);
    }
    slot_ = slot;

    // The permissions a plain new file would have, or the replaced file's.
    mode_t mode = 0;
    if (target_.kind == OutputTarget::Kind::regular) {
        mode = target_.st.st_mode & 0777;
        struct stat mine = {};
        fstat(fd_, &mine);
        if (mine.st_uid != target_.st.st_uid || mine.st_gid != target_.st.st_gid) {
            if (fchown(fd_, target_.st.st_uid, target_.st.st_gid) != 0 &&
                fchown(fd_, static_cast<uid_t>(-1), target_.st.st_gid) != 0) {
                // Its group's rights must not go to another group.
                mode &= ~static_cast<mode_t>(070);
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd_, mode);
    return true;
}

bool OutputFile::fail(int error_number) {
    if (failure_.empty()) failure_ = reason("cannot write", target_.path, error_number);
    return false;
}

bool OutputFile::write_out(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // A pipe or a terminal that is slow to take it: wait, but not
            // past a signal that ends the run.
            if (run_caught_signal() != 0) return fail(EINTR);
            pollfd p = {fd_, POLLOUT, 0};
            poll(&p, 1, WAIT_SLICE_MS);
        } else if (!(n < 0 && errno == EINTR)) {
            return fail(n < 0 ? errno : EIO);
        }
    }
    return true;
}

bool OutputFile::write(const void* data, size_t size) {
    if (!failure_.empty()) return false;
    if (fd_ < 0) return fail(EBADF);
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (buffered_ + size > BUFFER_SIZE) {
        if (!flush()) return false;
        if (size >= BUFFER_SIZE) return write_out(bytes, size);
    }
    std::memcpy(buffer_.get() + buffered_, bytes, size);
    buffered_ += size;
    return true;
}

bool OutputFile::flush() {
    if (!failure_.empty()) return false;
    if (fd_ < 0) return fail(EBADF);
    const size_t n = buffered_;
    buffered_ = 0;
    return write_out(buffer_.get(), n);
}

bool OutputFile::complete(std::string* error) {
    if (completed_) return true;
    bool ok = flush();
    if (ok && !direct() && fsync(fd_) != 0) ok = fail(errno);
    if (fd_ >= 0 && close(fd_) != 0 && ok) ok = fail(errno);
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
    bool ok = true;
    if (slot_ >= 0) {
        TempSlot& s = temp_slots[slot_];
        if (renameat(target_.dir_fd, s.name, target_.dir_fd, target_.name.c_str()) != 0) {
            ok = fail(errno);
        } else {
            s.state.store(FREE);
            slot_ = -1;
        }
    }
    if (!ok) {
        *error = failure_;
        abandon();
    }
    return ok;
}

void OutputFile::abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (slot_ >= 0) {
        TempSlot& s = temp_slots[slot_];
        unlinkat(s.dir_fd, s.name, 0);
        s.state.store(FREE);
        slot_ = -1;
    }
    buffered_ = 0;
    completed_ = false;
}
