// A directory of the test's own under /tmp, removed with what is in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

// Takes a unique directory name at construction and builds every path from it, so those paths hold
// only while the object lives.
class TempDir {
public:
    TempDir() {
        // A writable array, since mkdtemp overwrites the X's in place.
        char name[] = "/tmp/quadweb-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const {
        return (std::filesystem::path(path_) / name).string();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // One level deep, in no set order: sort before comparing.
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
