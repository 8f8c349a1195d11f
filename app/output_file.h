// A file the run writes (the --save picture, the --record GIF), written so
// that nothing is lost and nothing is left half done.
//
// The name is looked at when the file is opened, before the run, and
// everything that would make the end fail is reported then. The name is
// walked one directory at a time, and a symbolic link on the way is followed
// only where the kernel's fs.protected_symlinks would follow it, whatever
// that is set to: in a sticky world-writable directory (/tmp), only a link of
// this user's own or of the directory's owner; another user's link there is
// refused. What it leads to, symbolic links followed:
//  - nothing yet, or a regular file: the data goes to a temporary file beside
//    it, which is renamed over it on commit and removed if the write fails,
//    is abandoned or the process ends by a signal. A symbolic link stays a
//    link (the file it leads to is replaced); a replaced file keeps its
//    permission bits (and its owner and group where the process may set them).
//  - a character device or a pipe (/dev/null, a terminal, a FIFO, /dev/stdout
//    or /dev/fd/N, which name an open descriptor): written directly, as a
//    stream, and never replaced; nothing can be made atomic there. A FIFO
//    must have a reader already: opening it never waits.
//  - a directory, a block device or a socket: refused.
// A write that fails is reported at once: the writer sees it and can end the
// run, not only at commit.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <memory>
#include <string>

// Where a name leads, symbolic links followed: the directory the final name
// is in and that name, and what is there now.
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

// Whether two names lead to the same file: the same final name in the same
// directory, or the same file (the same inode) already.
bool same_output(const std::string& a, const std::string& b);

class OutputFile {
public:
    OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons what is not committed

    // Opens `path` as described above. On failure returns false with a
    // one-line reason in *error.
    bool open(const std::string& path, std::string* error);
    bool is_open() const { return fd_ >= 0; }
    const std::string& path() const { return target_.path; }
    // Whether the data goes straight to the target (a device or a pipe).
    bool direct() const { return target_.kind == OutputTarget::Kind::stream; }

    // Appends data (buffered). Returns false once a write has failed; the
    // failure is then kept (see failure).
    bool write(const void* data, size_t size);
    // Writes out what is buffered; false once a write has failed.
    bool flush();
    // The first failed write as "cannot write 'PATH': reason", or "".
    const std::string& failure() const { return failure_; }

    // Writes out the rest, syncs and closes the data: after this only the
    // rename is left, so several files can all be written before any of them
    // is put in place. On failure returns false with a one-line reason in
    // *error and leaves no temporary file.
    bool complete(std::string* error);
    // Completes the file if need be and puts it under its name (renames the
    // temporary file over the target). On failure as complete.
    bool commit(std::string* error);
    // Drops what was written: the temporary file is removed. (What went into
    // a device or a pipe cannot be taken back.)
    void abandon();

private:
    bool fail(int error_number);
    bool write_out(const uint8_t* data, size_t size);

    OutputTarget target_;
    int fd_ = -1;
    int slot_ = -1;  // the temporary name in the table a signal cleans up
    bool completed_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    std::string failure_;
};

// Removes every temporary output file still open. Safe in a signal handler;
// for an end of the process that skips the destructors.
void output_files_remove_temporaries();
