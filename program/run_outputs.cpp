#include "program/run_outputs.h"

#include "program/png_file.h"

bool PictureOutput::complete(const uint8_t* picture, uint64_t, std::string* error) {
    return write_png(file_, picture, error) && file_.complete(error);
}

bool RunOutputs::commit(const uint8_t* picture, uint64_t frames, std::string* error) {
    if (settled_) return true;
    for (const auto& o : outputs_) {
        if (!o->complete(picture, frames, error)) {
            abandon();
            return false;
        }
    }
    for (const auto& o : outputs_) {
        if (!o->commit(error)) {
            abandon();
            return false;
        }
    }
    settled_ = true;
    return true;
}

void RunOutputs::abandon() {
    if (settled_) return;
    for (const auto& o : outputs_) o->abandon();
    settled_ = true;
}

std::string RunOutputs::failure() const {
    for (const auto& o : outputs_) {
        if (std::string f = o->failure(); !f.empty()) return f;
    }
    return "";
}
