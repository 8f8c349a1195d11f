// The temporary file an output is written to before it is renamed over its
// target, listed where a signal handler can find it: whatever ends the
// process, no temporary file is left behind (output_files_remove_temporaries,
// program/output_file.h).
#pragma once

#include <string>

class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { remove(); }

    // Creates "TARGET.tmp-XXXXXX" (as much of the target's name as the
    // directory allows, X's random) in the directory dir_fd, readable and
    // writable by its owner only. Returns the descriptor, open for reading
    // and writing (what is written may be read back), or -1 with errno set.
    int create(int dir_fd, const std::string& target_name);
    // Renames it over the target; false with errno set on failure (it is
    // then still there).
    bool rename_over(const std::string& target_name);
    // Removes it, if it is there.
    void remove();
    bool exists() const { return slot_ >= 0; }

private:
    int slot_ = -1;  // its place in the table a signal cleans up
};
