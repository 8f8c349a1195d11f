// The files a run writes (the picture, the recording), held as one: each is
// created before the run, so an unwritable name is reported before the first
// frame; at the end all are written out in full before any is put in place,
// and a run that fails or is cut short leaves none of them.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "program/frame_observer.h"
#include "program/gif_recorder.h"
#include "program/output_file.h"
#include "program/recorder.h"

// One file of the run.
class RunOutput {
public:
    virtual ~RunOutput() = default;
    // Its file, whose name is followed as the output is made (resolve).
    virtual const OutputFile& file() const = 0;
    // Creates its file, where the name led, before the run; the images of a
    // recording play at `rate` a second. False with the reason in *error.
    virtual bool open(int32_t rate, std::string* error) = 0;
    // Writes it out in full from the final picture (FRAMEBUFFER_SIZE colour
    // indices) after `frames` frames: only putting it under its name is left.
    virtual bool complete(const uint8_t* picture, uint64_t frames, std::string* error) = 0;
    virtual bool commit(std::string* error) = 0;
    // Drops it: no file is left (what went into a pipe cannot be taken back).
    virtual void abandon() = 0;
    // What looks at the picture while the run goes on, if anything.
    virtual FrameObserver* observer() { return nullptr; }
    // Why it could not go on during the run, or "".
    virtual std::string failure() const { return ""; }
};

// --save: the final picture as a PNG file.
class PictureOutput final : public RunOutput {
public:
    // `give_up`: when a write waiting for a slow reader stops (OutputFile).
    explicit PictureOutput(OutputFile::GiveUp give_up) : file_(give_up) {}
    bool resolve(const std::string& path, std::string* error) { return file_.resolve(path, error); }
    const OutputFile& file() const override { return file_; }
    bool open(int32_t, std::string* error) override { return file_.open(error); }
    bool complete(const uint8_t* picture, uint64_t frames, std::string* error) override;
    bool commit(std::string* error) override { return file_.commit(error); }
    void abandon() override { file_.abandon(); }

private:
    OutputFile file_;
};

// --record: the run as an animated GIF or a video (app/recorder.h), an
// image every so many frames.
class RecordingOutput final : public RunOutput {
public:
    // `format`: what the name asks for (recording_format).
    RecordingOutput(RecordingFormat format, OutputFile::GiveUp give_up)
        : recorder_(make_recorder(format, give_up)) {}
    bool resolve(const std::string& path, std::string* error) {
        return recorder_->file().resolve(path, error);
    }
    const OutputFile& file() const override { return recorder_->file(); }
    bool open(int32_t rate, std::string* error) override { return recorder_->open(rate, error); }
    bool complete(const uint8_t* picture, uint64_t frames, std::string* error) override {
        return recorder_->complete(picture, frames, error);
    }
    bool commit(std::string* error) override { return recorder_->commit(error); }
    void abandon() override {
        if (recorder_) recorder_->abandon();
    }
    FrameObserver* observer() override { return recorder_.get(); }
    std::string failure() const override { return recorder_ ? recorder_->failure() : ""; }

private:
    std::unique_ptr<Recorder> recorder_;
};

class RunOutputs {
public:
    // `why_unresolved`: why its name could not be followed ("" when it
    // could), said as the outputs are opened.
    void add(std::unique_ptr<RunOutput> output, const std::string& why_unresolved = "") {
        outputs_.push_back({std::move(output), why_unresolved});
    }
    bool empty() const { return outputs_.empty(); }
    // Whether two of them lead to the same file.
    bool share_a_file() const;
    // Creates every file, in the order they were added, before the run.
    // False with the reason (or why a name could not be followed) in *error.
    bool open(int32_t rate, std::string* error);
    // What looks at the picture while the run goes on (nullptr when nothing
    // does).
    FrameObserver* observer() const;
    // Every output completed from the final picture, then every one put in
    // place. On a failure every one not yet in place is dropped, and false
    // comes back with the reason in *error. Once they are settled (put in
    // place or dropped) it does nothing.
    bool commit(const uint8_t* picture, uint64_t frames, std::string* error);
    // Every output not yet in place is dropped. The outputs themselves live
    // on (an observer among them is still registered with the run).
    void abandon();
    // The first output's failure during the run, or "".
    std::string failure() const;

private:
    struct Entry {
        std::unique_ptr<RunOutput> output;
        std::string why_unresolved;
    };
    std::vector<Entry> outputs_;
    bool settled_ = false;
};
