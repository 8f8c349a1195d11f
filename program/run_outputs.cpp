/*
 * Takes a run's files through opening, writing out and putting in place as one group. The commit
 * goes over the list twice, so a failed write in the first pass comes before any file has its
 * name. One settled flag, set by a commit or by dropping the files, turns later calls of either
 * into no-ops.
 */
#include "program/run_outputs.h"

#include "program/png_file.h"

bool PictureOutput::complete(const uint8_t* picture, uint64_t, std::string* error) {
    return write_png(file_, picture, error) && file_.complete(error);
}

bool RunOutputs::commit(const uint8_t* picture, uint64_t frames, std::string* error) {
    if (settled_) return true;
    for (const Entry& e : outputs_) {
        if (!e.output->complete(picture, frames, error)) {
            abandon();
            return false;
        }
    }
    for (const Entry& e : outputs_) {
        if (!e.output->commit(error)) {
            abandon();
            return false;
        }
    }
    settled_ = true;
    return true;
}

void RunOutputs::abandon() {
    if (settled_) return;
    for (const Entry& e : outputs_) e.output->abandon();
    settled_ = true;
}

std::string RunOutputs::failure() const {
    for (const Entry& e : outputs_) {
        if (std::string f = e.output->failure(); !f.empty()) return f;
    }
    return "";
}

bool RunOutputs::share_a_file() const {
    for (size_t i = 0; i < outputs_.size(); ++i) {
        for (size_t j = i + 1; j < outputs_.size(); ++j) {
            if (outputs_[i].output->file().same_file(outputs_[j].output->file())) return true;
        }
    }
    return false;
}

bool RunOutputs::open(int32_t rate, std::string* error) {
    for (const Entry& e : outputs_) {
        if (!e.why_unresolved.empty()) {
            *error = e.why_unresolved;
            return false;
        }
        // Stops at the first failure and leaves the outputs already opened as they are: the caller
        // must call abandon, as run_program does.
        if (!e.output->open(rate, error)) return false;
    }
    return true;
}

FrameObserver* RunOutputs::observer() const {
    for (const Entry& e : outputs_) {
        if (FrameObserver* o = e.output->observer()) return o;
    }
    return nullptr;
}
