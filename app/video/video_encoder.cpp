/*
 * Looks for a shared library, first beside the running executable and then at a fixed path, loads
 * it, checks its ABI number and keeps the outcome for the rest of the process. VideoEncoder asks
 * that library for a codec, gives it a Sink that forwards to the caller's OutputFile, and passes
 * pictures straight on to it. A call order is kept: open, then encode any number of times, then
 * finish. Failures come back as false with a one-line reason, except memory running out while
 * loading, which goes to out_of_memory_exit.
 */
#include "app/video/video_encoder.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "host/out_of_memory.h"
#include "program/quote.h"

// Where the installed program finds its module: the package's private
// directory.
#ifndef QUADWEB_VIDEO_MODULE_PATH
#define QUADWEB_VIDEO_MODULE_PATH "/usr/lib/quadweb/quadweb-video.so"
#endif

namespace {

// What loading the module came to, once for the process.
struct Loaded {
    const VideoModule* module = nullptr;
    std::string failure;  // why there is none
};

// The module beside the program's own file, as the build tree has it (an
// installed program's directory is the system's, and holds none).
std::string module_beside_program() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    // readlink adds no terminating zero, so the string is built from the length it returned.
    const std::string path(exe, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // With "/opt/q/quadweb" the last slash is at 6, which gives "/opt/q/quadweb-video.so".
    return slash == std::string::npos ? "" : path.substr(0, slash + 1) + VIDEO_MODULE_FILE;
}

bool exists(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Whether dlopen's failure says that memory or address space ran out
// (mapping a library that needs more than the process may have).
bool out_of_memory(const std::string& text) {
    // dlerror gives text and no error number, so the cause has to be recognised by its wording.
    return text.find(std::strerror(ENOMEM)) != std::string::npos ||
           text.find("failed to map segment") != std::string::npos;
}

Loaded load() {
    Loaded l;
    std::string path = module_beside_program();
    if (!exists(path)) path = QUADWEB_VIDEO_MODULE_PATH;
    if (!exists(path)) {
        l.failure = std::string("recording a video needs the package ") + VIDEO_MODULE_PACKAGE +
                    ", which is not installed: apt install " + VIDEO_MODULE_PACKAGE;
        return l;
    }
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not in the middle of a
    // recording.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const std::string why = dlerror();
        if (out_of_memory(why)) out_of_memory_exit();
        l.failure = "cannot load the video module: " + why;
        return l;
    }
    using Entry = const VideoModule* (*)();
    const auto entry = reinterpret_cast<Entry>(dlsym(handle, VIDEO_MODULE_ENTRY));
    const VideoModule* module = entry != nullptr ? entry() : nullptr;
    // The number is compared before any function pointer of the table is used, since another ABI
    // may lay the rest out differently.
    if (module == nullptr || module->abi != VIDEO_MODULE_ABI) {
        // Left loaded: nothing of it runs.
        l.failure = "the video module " + quote_text(path) + " is not this quadweb's (install " +
                    VIDEO_MODULE_PACKAGE + " of the same version)";
        return l;
    }
    l.module = module;
    return l;
}

const Loaded& loaded() {
    static std::once_flag once;
    static Loaded l;
    // A failure is kept like a success: a module installed while the program runs is not noticed
    // until the next start.
    std::call_once(once, [] { l = load(); });
    return l;
}

}  // namespace

bool video_format_available(VideoFormat format, std::string* error) {
    const Loaded& l = loaded();
    if (l.module == nullptr) {
        *error = l.failure;
        return false;
    }
    return l.module->format_available(format, error);
}

// The recording's file as the module writes it.
struct VideoEncoder::Sink final : VideoSink {
    explicit Sink(OutputFile* f) : file(f) {}
    bool write(const void* data, size_t size) override { return file->write(data, size); }
    int64_t seek(int64_t offset, int whence) override { return file->seek(offset, whence); }
    int64_t size() override { return file->size(); }
    int64_t read_at(void* data, size_t size, int64_t offset) override {
        return file->read_at(data, size, offset);
    }
    bool direct() const override { return file->direct(); }

    OutputFile* file;
};

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder() {
    // Members are destroyed in reverse order, which would free the sink before the codec that was
    // given a pointer to it; close frees the codec first.
    close();
}

std::string VideoEncoder::write_failure(const std::string& why) const {
    if (file_ == nullptr) return "cannot write the video: " + why;
    // The file's own failure goes out unchanged, without the "cannot write" prefix.
    if (!file_->failure().empty()) return file_->failure();
    return "cannot write " + quote_text(file_->path()) + ": " + why;
}

bool VideoEncoder::open(VideoFormat format, OutputFile* file, int32_t rate, bool one_thread,
                        std::string* error) {
    close();
    // Set before anything can fail, so that a later encode or finish can still name the file in
    // its "not open" message.
    file_ = file;
    const Loaded& l = loaded();
    if (l.module == nullptr) {
        *error = l.failure;
        return false;
    }
    codec_.reset(l.module->make_codec());
    sink_ = std::make_unique<Sink>(file);
    // A null codec leaves no reason of its own, so this one stands unless the codec's open
    // replaces it.
    std::string why = VIDEO_OUT_OF_MEMORY;
    if (codec_ == nullptr || !codec_->open(format, sink_.get(), rate, one_thread, &why)) {
        *error = write_failure(why);
        close();
        return false;
    }
    return true;
}

bool VideoEncoder::encode(const uint8_t* pixels, int64_t repeat, std::string* error) {
    std::string why = "not open";
    if (codec_ != nullptr && codec_->encode(pixels, repeat, &why)) return true;
    *error = write_failure(why);
    return false;
}

bool VideoEncoder::finish(std::string* error) {
    std::string why = "not open";
    // The codec's success is not enough: a failure recorded by the file also counts, and
    // write_failure then reports that one instead of "not open".
    if (codec_ != nullptr && codec_->finish(&why) && file_ != nullptr && file_->failure().empty()) {
        return true;
    }
    *error = write_failure(why);
    return false;
}

void VideoEncoder::close() {
    codec_.reset();
    sink_.reset();
}
