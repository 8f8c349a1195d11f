// A file that appears under its name only once it is completely written: the
// data goes to a temporary file beside the target, which is renamed over the
// target on commit and removed if the write fails or is abandoned.
#pragma once

#include <cstdio>
#include <string>

class AtomicFile {
public:
    AtomicFile() = default;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();  // removes the temporary file unless committed

    // Creates the temporary file. On failure returns false with *error set.
    bool open(const std::string& path, std::string* error);
    std::FILE* stream() const { return stream_; }
    const std::string& path() const { return path_; }
    // Flushes, syncs and closes the data, then renames it to the target.
    bool commit(std::string* error);
    // Drops what was written.
    void abandon();

private:
    std::string path_;
    std::string temp_path_;
    std::FILE* stream_ = nullptr;
};
