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
#include <vector>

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

std::string reason(const std::string& what, const std::string& path, const std::string& why) {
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

// Whether the kernel follows a symbolic link with these owners where
// fs.protected_symlinks is set: always outside a sticky world-writable
// directory; in one, only a link of the follower's own or of the directory's
// owner. Another user's link in /tmp is never followed, whatever the
// setting, so that nobody can point someone else's output at their files.
bool may_follow(const struct stat& dir, const struct stat& link) {
    if (link.st_uid == geteuid()) return true;
    if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.st_uid == dir.st_uid;
}

// Adds the names of `text`, split at its slashes, to the names still to walk
// (the next one last). Whether the text names a directory (ends in a slash,
// a dot or two, or is a bare "/").
bool push_names(const std::string& text, std::vector<std::string>* left) {
    std::vector<std::string> names;
    size_t from = 0;
    while (from <= text.size()) {
        size_t slash = text.find('/', from);
        if (slash == std::string::npos) slash = text.size();
        names.push_back(text.substr(from, slash - from));
        from = slash + 1;
    }
    const std::string& last = names.back();
    const bool directory = last.empty() || last == "." || last == "..";
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!it->empty() && *it != ".") left->push_back(*it);
    }
    return directory;
}

// A walk down a path, one directory at a time, every directory held open
// (O_PATH) so that what was checked is what is used. Symbolic links are
// never followed by the kernel here (outside /proc, whose links are the
// kernel's own): the walk reads each one and decides.
class Walk {
public:
    // What enter says of a name that is a symbolic link.
    static constexpr int A_LINK = -1;

    Walk() = default;
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    ~Walk() {
        if (fd_ >= 0) close(fd_);
    }

    // Starts again at the root, or at the working directory. False with
    // errno set when it cannot be opened.
    bool start(bool at_root) {
        shown_.assign(at_root ? 1 : 0, '/');
        return hold(open(at_root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    // Goes into the directory `name`: 0, A_LINK, or why not (an errno).
    int enter(const std::string& name) {
        int fd = -1;
        if (name == "..") {
            fd = openat(fd_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        } else {
            struct stat st = {};
            if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
            const bool proc_link = S_ISLNK(st.st_mode) && on_proc();
            if (S_ISLNK(st.st_mode) && !proc_link) return A_LINK;
            if (!proc_link && !S_ISDIR(st.st_mode)) return ENOTDIR;
            fd = openat(fd_, name.c_str(),
                        O_PATH | O_DIRECTORY | O_CLOEXEC | (proc_link ? 0 : O_NOFOLLOW));
        }
        if (!hold(fd)) return errno;
        shown_ = name == ".." ? parent(shown_) : shown(name);
        return 0;
    }

    // What `name` is in the directory, not following a link: 0 or an errno.
    int look_at(const std::string& name, struct stat* st) const {
        return fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    }

    // The text of the link `name`, where it may be followed: 0, EPERM where
    // it may not (see may_follow), or another errno.
    int read_link(const std::string& name, std::string* text) const {
        struct stat st = {};
        if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!may_follow(st_, st)) return EPERM;
        char link[PATH_MAX];
        const ssize_t n = readlinkat(fd_, name.c_str(), link, sizeof link);
        if (n < 0) return errno;
        if (n == 0 || static_cast<size_t>(n) >= sizeof link) return ENAMETOOLONG;
        text->assign(link, static_cast<size_t>(n));
        return 0;
    }

    bool on_proc() const { return on_procfs(fd_); }
    int fd() const { return fd_; }
    // `name` in the directory, as the walk spells it, for messages.
    std::string shown(const std::string& name) const {
        return shown_.empty() || shown_.back() == '/' ? shown_ + name : shown_ + "/" + name;
    }
    // Hands over the directory the walk is in, and what it is.
    void give(int* fd, struct stat* st) {
        *fd = fd_;
        *st = st_;
        fd_ = -1;
    }

private:
    // The directory above `dir` as it is spelled: every name in the spelling
    // is a directory entered (links are replaced by what they lead to), so
    // this is the directory ".." is.
    static std::string parent(const std::string& dir) {
        if (dir == "/") return dir;
        const size_t slash = dir.rfind('/');
        const std::string last = slash == std::string::npos ? dir : dir.substr(slash + 1);
        if (dir.empty() || last == "..") return dir.empty() ? ".." : dir + "/..";
        return slash == std::string::npos ? "" : slash == 0 ? "/" : dir.substr(0, slash);
    }

    bool hold(int fd) {
        if (fd < 0) return false;
        struct stat st = {};
        if (fstat(fd, &st) != 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
        st_ = st;
        return true;
    }

    int fd_ = -1;
    struct stat st_ = {};
    std::string shown_;
};

// Checks what an existing final name is, in its directory, and whether it
// can be written and replaced there.
bool check_final(OutputTarget* t, std::string* error) {
    const std::string& path = t->path;
    if (S_ISLNK(t->st.st_mode)) {
        // /proc/PID/fd/N: what the descriptor is open on.
        if (fstatat(t->dir_fd, t->name.c_str(), &t->st, 0) != 0) {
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
    if (is_mount_point(t->dir_fd, t->name.c_str(), t->st, t->dir_st)) {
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

}  // namespace

OutputTarget::~OutputTarget() {
    if (dir_fd >= 0) close(dir_fd);
}

bool resolve_output(const std::string& path, OutputTarget* t, std::string* error) {
    if (t->dir_fd >= 0) close(t->dir_fd);
    t->dir_fd = -1;
    t->path = path;
    t->kind = OutputTarget::Kind::absent;
    std::vector<std::string> left;  // the names still to walk, the next one last
    if (push_names(path, &left)) {
        // A name ending in a slash (or a dot) names a directory.
        struct stat st = {};
        *error = reason("cannot write", path,
                        stat(path.c_str(), &st) == 0 || errno == ENOENT ? EISDIR : errno);
        return false;
    }
    Walk walk;
    if (!walk.start(path.front() == '/')) {
        *error = reason("cannot create", path, errno);
        return false;
    }
    for (int links = 0;;) {
        const std::string name = std::move(left.back());
        left.pop_back();
        if (!left.empty()) {
            // A directory on the way.
            const int e = walk.enter(name);
            if (e == 0) continue;
            if (e != Walk::A_LINK) {
                *error = reason("cannot create", path, e);
                return false;
            }
        } else {
            const int e = walk.look_at(name, &t->st);
            if (e != 0 && e != ENOENT) {
                *error = reason("cannot write", path, e);
                return false;
            }
            if (e == ENOENT || !S_ISLNK(t->st.st_mode) || walk.on_proc()) {
                // Where the walk ends. On /proc a link (/proc/PID/fd/N) is
                // an open descriptor, written to as it is.
                t->name = name;
                if (e == ENOENT) t->st = {};
                walk.give(&t->dir_fd, &t->dir_st);
                return e == ENOENT || check_final(t, error);
            }
        }
        // A symbolic link: followed only where the kernel itself would.
        if (++links > MAX_LINKS) {
            *error = reason("cannot write", path, ELOOP);
            return false;
        }
        std::string text;
        if (const int e = walk.read_link(name, &text); e != 0) {
            *error = e == EPERM ? reason("cannot write", path,
                                         quote_text(walk.shown(name)) +
                                             " is another user's link in a sticky directory, "
                                             "which is not followed")
                                : reason("cannot write", path, e);
            return false;
        }
        const bool final_name = left.empty();
        if (push_names(text, &left) && final_name) {
            *error = reason("cannot write", path, EISDIR);
            return false;
        }
        if (text.front() == '/' && !walk.start(true)) {
            *error = reason("cannot create", path, errno);
            return false;
        }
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
            // Never waits: a FIFO with no reader is refused at once. Only
            // /proc's links (open descriptors) are followed: what was
            // checked is what is opened.
            fd_ = openat(target_.dir_fd, target_.name.c_str(),
                         O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                             (on_procfs(target_.dir_fd) ? 0 : O_NOFOLLOW));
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
