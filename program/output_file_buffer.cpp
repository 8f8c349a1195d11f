// The half of OutputFile that is the same on every platform: opening in
// the platform's steps (what the name leads to, then a stream or a temporary
// file) and gathering writes into one buffer. The steps, write_out and the
// rest are each platform's own (app/output/output_file.cpp,
// win/output_file.cpp).
#include <cstring>

#include "program/output_file.h"
#include "program/quote.h"

bool OutputFile::open(const std::string& path, std::string* error) {
    return resolve(path, error) && open(error);
}

bool OutputFile::resolve(const std::string& path, std::string* error) {
    abandon();
    path_ = path;
    resolved_ = find_place(error);
    return resolved_;
}

bool OutputFile::open(std::string* error) {
    abandon();
    failure_.clear();
    buffered_ = 0;
    completed_ = false;
    if (!resolved_) {
        *error = output_reason("cannot write", path_, "its name was not followed");
        return false;
    }
    if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(BUFFER_SIZE);
    return direct() ? open_stream(error) : open_temporary(error);
}

bool OutputFile::write(const void* data, size_t size) {
    if (!failure_.empty()) return false;
    if (fd_ < 0) return fail_closed();
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (buffered_ + size > BUFFER_SIZE) {
        if (!flush()) return false;
        if (size >= BUFFER_SIZE) return write_out(bytes, size);
    }
    std::memcpy(buffer_.get() + buffered_, bytes, size);
    buffered_ += size;
    return true;
}

bool OutputFile::flush() {
    if (!failure_.empty()) return false;
    if (fd_ < 0) return fail_closed();
    const size_t n = buffered_;
    buffered_ = 0;
    return write_out(buffer_.get(), n);
}

std::string output_reason(const std::string& what, const std::string& path,
                          const std::string& why) {
    return what + " " + quote_text(path) + ": " + why;
}
