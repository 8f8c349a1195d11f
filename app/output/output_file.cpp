// OutputFile's POSIX half (program/output_file.h): where the name leads
// (output_target.h), the temporary file beside it (temporary_file.h), and
// the writes, the sync and the rename.
#include "program/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "app/output/output_target.h"
#include "app/output/temporary_file.h"

struct OutputFile::Place {
    OutputTarget target;
    TemporaryFile temp;
};

namespace {

// How long a write waits for a slow reader before it asks whether to give up.
constexpr int WAIT_SLICE_MS = 100;

// The permissions a plain new file would have, or the replaced file's.
void take_permissions(int fd, const OutputTarget& target) {
    mode_t mode = 0;
    if (target.kind == OutputTarget::Kind::regular) {
        mode = target.st.st_mode & 0777;
        struct stat mine = {};
        fstat(fd, &mine);
        if (mine.st_uid != target.st.st_uid || mine.st_gid != target.st.st_gid) {
            if (fchown(fd, target.st.st_uid, target.st.st_gid) != 0 &&
                fchown(fd, static_cast<uid_t>(-1), target.st.st_gid) != 0) {
                // Its group's rights must not go to another group.
                mode &= ~static_cast<mode_t>(070);
            }
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
}

}  // namespace

OutputFile::OutputFile(GiveUp give_up) : give_up_(give_up), place_(std::make_unique<Place>()) {}

OutputFile::~OutputFile() {
    abandon();
}

bool OutputFile::find_place(std::string* error) {
    if (!resolve_output(path_, &place_->target, error)) return false;
    direct_ = place_->target.kind == OutputTarget::Kind::stream;
    return true;
}

bool OutputFile::same_file(const OutputFile& other) const {
    if (!resolved_ || !other.resolved_) return false;
    const OutputTarget& a = place_->target;
    const OutputTarget& b = other.place_->target;
    using Kind = OutputTarget::Kind;
    if (a.kind != Kind::absent && b.kind != Kind::absent && a.st.st_dev == b.st.st_dev &&
        a.st.st_ino == b.st.st_ino) {
        return true;
    }
    return a.kind != Kind::stream && b.kind != Kind::stream && a.dir_st.st_dev == b.dir_st.st_dev &&
           a.dir_st.st_ino == b.dir_st.st_ino && a.name == b.name;
}

void OutputFile::drop_temporary() {
    place_->temp.remove();
}

// A device or a pipe, written as it is.
bool OutputFile::open_stream(std::string* error) {
    // A descriptor of this process's own is shared, not opened again: the
    // data then goes where that descriptor writes (its offset, its
    // appending), and a socket works too. A pipe is opened again, on its own
    // and never blocking, so that a reader that stops reading cannot hold a
    // write past the end of the run (a blocking write restarts after the
    // signal that ends it); the shell's descriptor stays as it was.
    const std::string& name = place_->target.name;
    int n = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (is_own_fd_directory(place_->target.dir_fd) && ec == std::errc() &&
        end == name.data() + name.size()) {
        if (S_ISFIFO(place_->target.st.st_mode)) {
            fd_ = openat(place_->target.dir_fd, name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
        // A pipe with no reader left: its write says so.
        if (fd_ < 0) fd_ = fcntl(n, F_DUPFD_CLOEXEC, 3);
    } else {
        // Never waits: a FIFO with no reader is refused at once. Only /proc's
        // links (open descriptors) are followed: what was checked is what is
        // opened.
        fd_ = openat(place_->target.dir_fd, name.c_str(),
                     O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC |
                         (on_procfs(place_->target.dir_fd) ? 0 : O_NOFOLLOW));
    }
    if (fd_ < 0) {
        *error = errno == ENXIO && S_ISFIFO(place_->target.st.st_mode)
                     ? output_reason("cannot write", place_->target.path,
                                     "nothing is reading from this pipe")
                     : output_reason("cannot write", place_->target.path, errno);
        return false;
    }
    return true;
}

// A new or a regular file: written beside it, renamed over it at the end.
bool OutputFile::open_temporary(std::string* error) {
    fd_ = place_->temp.create(place_->target.dir_fd, place_->target.name);
    if (fd_ < 0) {
        *error = output_reason("cannot create", place_->target.path, errno);
        return false;
    }
    take_permissions(fd_, place_->target);
    return true;
}

bool OutputFile::fail(int error_number) {
    if (failure_.empty())
        failure_ = output_reason("cannot write", place_->target.path, error_number);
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
            // past the end of the run.
            if (give_up_ != nullptr && give_up_()) return fail(EINTR);
            pollfd p = {fd_, POLLOUT, 0};
            poll(&p, 1, WAIT_SLICE_MS);
        } else if (!(n < 0 && errno == EINTR)) {
            return fail(n < 0 ? errno : EIO);
        }
    }
    return true;
}

bool OutputFile::fail_closed() {
    return fail(EBADF);
}

int64_t OutputFile::seek(int64_t offset, int whence) {
    if (direct() || !flush()) return -1;
    const off_t at = lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) fail(errno);
    return at;
}

int64_t OutputFile::size() {
    struct stat st = {};
    if (direct() || !flush()) return -1;
    if (fstat(fd_, &st) != 0) {
        fail(errno);
        return -1;
    }
    return st.st_size;
}

int64_t OutputFile::read_at(void* data, size_t size, int64_t offset) {
    if (direct() || !flush()) return -1;
    ssize_t n = -1;
    do {
        n = pread(fd_, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) fail(errno);
    return n;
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
    if (!place_->temp.rename_over(place_->target.name)) {
        fail(errno);
        *error = failure_;
        abandon();
        return false;
    }
    return true;
}

void OutputFile::abandon() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    place_->temp.remove();
    buffered_ = 0;
    completed_ = false;
}
