// A command line as a program's entry (or execv) takes it: the program's
// name, then the arguments, kept alive as long as this, argv[argc] null.
#pragma once

#include <string>
#include <utility>
#include <vector>

class Argv {
public:
    Argv(const std::string& program, std::vector<std::string> args) : words_(std::move(args)) {
        words_.insert(words_.begin(), program);
        for (std::string& w : words_) pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    // The pointers lead into the words: neither may move.
    Argv(const Argv&) = delete;
    Argv& operator=(const Argv&) = delete;

    int argc() const { return static_cast<int>(words_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};
