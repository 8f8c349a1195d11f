// Where a name given for an output file leads, found before anything is
// written. The name is walked one directory at a time, every directory held
// open, and a symbolic link on the way is followed only where the kernel's
// fs.protected_symlinks would follow it (see shared_directory.h), whatever
// that is set to. What the walk may end at:
//  - nothing yet, or a regular file: to be replaced atomically;
//  - a character device or a pipe (/dev/null, a terminal, a FIFO,
//    /dev/stdout or /dev/fd/N, which name an open descriptor): written as a
//    stream;
//  - a directory, a block device or a socket: refused.
// A regular file that could not be replaced at the end (a mount point,
// another user's file in a sticky directory) is refused now.
#pragma once

#include <sys/stat.h>

#include <string>

struct OutputTarget {
    enum class Kind { absent, regular, stream };
    Kind kind = Kind::absent;
    std::string path;  // the name as given, for messages
    int dir_fd = -1;   // the directory holding the final name (O_PATH)
    std::string name;  // the final name in it
    struct stat dir_st = {};
    struct stat st = {};  // of what is there, when kind != absent

    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget();
};

// Follows `path` to the file it leads to and checks it can be written and
// put in place. On failure returns false with a one-line reason in *error.
bool resolve_output(const std::string& path, OutputTarget* target, std::string* error);

// Whether dir_fd is this process's own descriptor directory (/proc/self/fd,
// where /dev/fd, /dev/stdout and /dev/stderr lead).
bool is_own_fd_directory(int dir_fd);
// Whether dir_fd is on /proc, whose links are the kernel's own.
bool on_procfs(int dir_fd);
