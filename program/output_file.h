// A file the run writes (the --save picture, the --record recording), written
// so that nothing is lost and nothing is left half done.
//
// The name is looked at when the file is opened, before the run, and
// everything that would make the end fail is reported then (what a name
// leads to, and what is refused, is each platform's: app/output/ on Linux,
// win/output_file.cpp on Windows). Then, by what it leads to:
//  - nothing yet, or a regular file: the data goes to a temporary file beside
//    it, which is renamed over it on commit and removed if the write fails,
//    is abandoned or the process ends by a signal (or Ctrl+C). On Linux a
//    symbolic link stays a link (the file it leads to is replaced), and a
//    replaced file keeps its permission bits (and its owner and group where
//    the process may set them).
//  - a character device or a pipe: written directly, as a stream, and never
//    replaced; nothing can be made atomic there. A FIFO must have a reader
//    already: opening it never waits.
// A write that fails is reported at once: the writer sees it and can end the
// run, not only at commit.
//
// This file and output_file_buffer.cpp are the half every platform shares
// (opening in the platform's steps, the write buffer); the platform's own
// half says where the name leads and writes, syncs, renames and removes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

// The most temporary files that exist at once: a run writes one for --save
// and one for --record. Each platform lists them where whatever ends the
// process can remove them.
constexpr int MAX_TEMP_FILES = 4;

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

    // Opens `path` as described above: resolve, then open. On failure
    // returns false with a one-line reason in *error.
    bool open(const std::string& path, std::string* error);
    // The two steps of open, for a run that compares its names between
    // them: where `path` leads, and what is refused there (the name is
    // followed once, here), then the stream or the temporary file made.
    bool resolve(const std::string& path, std::string* error);
    bool open(std::string* error);
    // Whether this file, resolved, and `other`, resolved, lead to the same
    // file (on Linux the same final name in the same directory, or the same
    // file, the same inode, already).
    bool same_file(const OutputFile& other) const;
    const std::string& path() const { return path_; }
    // Whether the data goes straight to the target (a device or a pipe).
    bool direct() const { return direct_; }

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
    void drop_temporary();

private:
    // Where the name leads and the temporary file beside it, as each
    // platform has them.
    struct Place;

    // Follows the name (path_) to what it leads to, into place_.
    bool find_place(std::string* error);
    bool open_stream(std::string* error);
    bool open_temporary(std::string* error);
    bool fail(int error_number);
    // fail() with the system's own reason for a write with no file open.
    bool fail_closed();
    bool write_out(const uint8_t* data, size_t size);

    // Writes are gathered up to this much before they go to the system.
    static constexpr size_t BUFFER_SIZE = 64 * 1024;

    GiveUp give_up_ = nullptr;
    std::string path_;  // the name as given, for messages
    bool direct_ = false;
    std::unique_ptr<Place> place_;
    bool resolved_ = false;
    int fd_ = -1;
    bool completed_ = false;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    std::string failure_;
};

// "WHAT 'PATH': WHY", the one line an output's failure is reported with;
// with a system error number, its words as the platform says them.
std::string output_reason(const std::string& what, const std::string& path, const std::string& why);
std::string output_reason(const std::string& what, const std::string& path, int error_number);

// Removes every temporary output file still there. Safe in a signal handler
// (on Windows, from the console's Ctrl+C handler); for an end of the process
// that skips the destructors.
void output_files_remove_temporaries();
