#include "app/output/output_target.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "app/output/shared_directory.h"
#include "program/output_file.h"  // output_reason
#include "program/quote.h"

namespace {

// Symbolic links followed at most, as the kernel does for a path.
constexpr int MAX_LINKS = 40;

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
    // What enter and look_at say of a name that is a symbolic link.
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
            const int e = look_at(name, &st);
            if (e != 0) return e;
            const bool proc_link = S_ISLNK(st.st_mode);
            if (!proc_link && !S_ISDIR(st.st_mode)) return ENOTDIR;
            fd = openat(fd_, name.c_str(),
                        O_PATH | O_DIRECTORY | O_CLOEXEC | (proc_link ? 0 : O_NOFOLLOW));
        }
        if (!hold(fd)) return errno;
        shown_ = name == ".." ? parent(shown_) : shown(name);
        return 0;
    }

    // What `name` is in the directory, not following a link: 0, A_LINK
    // (outside /proc), or an errno.
    int look_at(const std::string& name, struct stat* st) const {
        if (fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        return S_ISLNK(st->st_mode) && !on_procfs(fd_) ? A_LINK : 0;
    }

    // The text of the link `name`, where it may be followed: 0, EPERM where
    // it may not (shared_dir_may_follow), or another errno.
    int read_link(const std::string& name, std::string* text) const {
        struct stat st = {};
        if (fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (!shared_dir_may_follow(st_, st)) return EPERM;
        char link[PATH_MAX];
        const ssize_t n = readlinkat(fd_, name.c_str(), link, sizeof link);
        if (n < 0) return errno;
        if (n == 0 || static_cast<size_t>(n) >= sizeof link) return ENAMETOOLONG;
        text->assign(link, static_cast<size_t>(n));
        return 0;
    }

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

// What the existing final name is, in its directory, and whether it can be
// written and replaced there.
bool check_final(OutputTarget* t, std::string* error) {
    const std::string& path = t->path;
    // /proc/PID/fd/N: an open descriptor, written to as it is, whatever it is
    // open on (a file the shell opened is written, not replaced).
    const bool descriptor = S_ISLNK(t->st.st_mode);
    if (descriptor && fstatat(t->dir_fd, t->name.c_str(), &t->st, 0) != 0) {
        *error = output_reason("cannot write", path, errno);
        return false;
    }
    if (const char* why = refusal(t->st.st_mode)) {
        *error = output_reason("cannot write", path, why);
        return false;
    }
    if (descriptor || S_ISCHR(t->st.st_mode) || S_ISFIFO(t->st.st_mode)) {
        t->kind = OutputTarget::Kind::stream;
        return true;
    }
    t->kind = OutputTarget::Kind::regular;
    // Renaming over it would fail: find out now, not after the run.
    if (is_mount_point(t->dir_fd, t->name.c_str(), t->st, t->dir_st)) {
        *error = output_reason("cannot replace", path, "it is a mount point");
        return false;
    }
    if (!shared_dir_may_replace(t->dir_st, t->st)) {
        *error = output_reason("cannot replace", path,
                               "it belongs to another user, in a sticky directory");
        return false;
    }
    return true;
}

// The walk has come to the final name, which is not a link to follow:
// `found` is look_at's answer for it.
bool arrive(Walk* walk, const std::string& name, int found, OutputTarget* t, std::string* error) {
    if (found != 0 && found != ENOENT) {
        *error = output_reason("cannot write", t->path, found);
        return false;
    }
    t->name = name;
    walk->give(&t->dir_fd, &t->dir_st);
    if (found == ENOENT) {  // a new file
        t->st = {};
        return true;
    }
    return check_final(t, error);
}

// Replaces the link `name` by the names of its text, where it may be
// followed. `last`: the link is the final name.
bool follow_link(Walk* walk, const std::string& name, bool last, std::vector<std::string>* left,
                 int* links, const std::string& path, std::string* error) {
    if (++*links > MAX_LINKS) {
        *error = output_reason("cannot write", path, ELOOP);
        return false;
    }
    std::string text;
    if (const int e = walk->read_link(name, &text); e != 0) {
        *error = e == EPERM ? output_reason("cannot write", path,
                                            quote_text(walk->shown(name)) +
                                                " is another user's symbolic link, in a sticky "
                                                "directory")
                            : output_reason("cannot write", path, e);
        return false;
    }
    if (push_names(text, left) && last) {
        *error = output_reason("cannot write", path, EISDIR);
        return false;
    }
    if (text.front() == '/' && !walk->start(true)) {
        *error = output_reason("cannot create", path, errno);
        return false;
    }
    return true;
}

}  // namespace

std::string output_reason(const std::string& what, const std::string& path, int error_number) {
    return output_reason(what, path, std::strerror(error_number));
}

bool on_procfs(int dir_fd) {
    struct statfs fs = {};
    return fstatfs(dir_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool is_own_fd_directory(int dir_fd) {
    struct stat own = {};
    struct stat dir = {};
    return stat("/proc/self/fd", &own) == 0 && fstat(dir_fd, &dir) == 0 &&
           own.st_dev == dir.st_dev && own.st_ino == dir.st_ino;
}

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
        *error = output_reason("cannot write", path,
                               stat(path.c_str(), &st) == 0 || errno == ENOENT ? EISDIR : errno);
        return false;
    }
    Walk walk;
    if (!walk.start(path.front() == '/')) {
        *error = output_reason("cannot create", path, errno);
        return false;
    }
    for (int links = 0;;) {
        const std::string name = std::move(left.back());
        left.pop_back();
        const bool last = left.empty();
        const int e = last ? walk.look_at(name, &t->st) : walk.enter(name);
        if (e == 0 && !last) continue;  // a directory on the way
        if (e != Walk::A_LINK && last) return arrive(&walk, name, e, t, error);
        if (e != Walk::A_LINK) {
            *error = output_reason("cannot create", path, e);
            return false;
        }
        if (!follow_link(&walk, name, last, &left, &links, path, error)) return false;
    }
}
