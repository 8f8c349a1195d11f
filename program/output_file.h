// A file the run writes (the --save picture, the --record recording), written
// so that nothing is lost and nothing is left half done.
//
// The name is looked at when the file is opened, before the run, and
// everything that would make the end fail is reported then (output_target.h:
// what a name leads to, and what is refused). Then, by what it leads to:
//  - nothing yet, or a regular file: the data goes to a temporary file beside
//    it (temporary_file.h), which is renamed over it on commit and removed if
//    the write fails, is abandoned or the process ends by a signal. A
//    symbolic link stays a link (the file it leads to is replaced); a
//    replaced file keeps its permission bits (and its owner and group where
//    the process may set them).
//  - a character device or a pipe: written directly, as a stream, and never
//    replaced; nothing can be made atomic there. A FIFO must have a reader
//    already: opening it never waits.
// A write that fails is reported at once: the writer sees it and can end the
// run, not only at commit.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "app/output/output_target.h"
#include "app/output/temporary_file.h"

class OutputFile {
public:
    // Asked while a write waits for a slow reader (a pipe, a terminal):
    // true when the run is over and the write should give up.
    using GiveUp = bool (*)();

    // `give_up` may be null: a write then waits as long as the reader takes.
    explicit OutputFile(GiveUp give_up = nullptr);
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

    // For a file written atomically (not direct): the writing position moved
    // as lseek does (after the buffer is written out), the new position or
    // -1; and what was written read back at `offset`, the bytes read or -1.
    // A muxer that rewrites its header at the end uses both.
    int64_t seek(int64_t offset, int whence);
    int64_t size();
    int64_t read_at(void* data, size_t size, int64_t offset);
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
    // Removes the temporary file now, while another thread may still be
    // writing into it (into nothing, from here on); abandon then closes it.
    void drop_temporary() { temp_.remove(); }

private:
    bool open_stream(std::string* error);
    bool open_temporary(std::string* error);
    void take_permissions();
    bool fail(int error_number);
    // fail() with the system's own reason for a write with no file open.
    bool fail_closed();
    bool write_out(const uint8_t* data, size_t size);

    // Writes are gathered up to this much before they go to the system.
    static constexpr size_t BUFFER_SIZE = 64 * 1024;

    GiveUp give_up_ = nullptr;
    OutputTarget target_;
    TemporaryFile temp_;
    int fd_ = -1;
    bool completed_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    std::string failure_;
};
