/*
 * Writes into a temporary file beside the target and renames it into place, so the target's name
 * shows either the old content or all of the new. A non-null stream_ is still to be closed, and a
 * non-empty temp_path_ is a file still to be unlinked; open sets both, and commit or abandon
 * clears them.
 */
#include "app/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

std::string describe(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

}  // namespace

AtomicFile::~AtomicFile() {
    abandon();
}

bool AtomicFile::open(const std::string& path, std::string* error) {
    abandon();
    path_ = path;
    temp_path_ = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temp_path_.data());
    if (fd < 0) {
        *error = describe("cannot create", path);
        // No file was made, so abandon must find no name to unlink.
        temp_path_.clear();
        return false;
    }
    // mkstemp makes the file private; give it the permissions a plain new
    // file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        *error = describe("cannot write", path);
        // stream_ is null here, so abandon would unlink the file but leave the descriptor open.
        close(fd);
        abandon();
        return false;
    }
    return true;
}

bool AtomicFile::commit(std::string* error) {
    if (stream_ == nullptr) {
        *error = "cannot write '" + path_ + "': not open";
        return false;
    }
    std::FILE* f = stream_;
    stream_ = nullptr;
    const bool written = std::fflush(f) == 0 && std::ferror(f) == 0 && fsync(fileno(f)) == 0;
    // fclose may change errno; the earlier failure's reason is kept for the message.
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        if (!written) errno = saved;
        *error = describe("cannot write", path_);
        abandon();
        return false;
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        *error = describe("cannot write", path_);
        abandon();
        return false;
    }
    // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
    // anything.
    temp_path_.clear();
    return true;
}

void AtomicFile::abandon() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (!temp_path_.empty()) {
        unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}
