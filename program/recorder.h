// A recording of the run (--record): an image of the picture every so many
// frames, written to a file as the run goes, chosen by the file's name:
// FILE.gif (or a name without an extension: a device, a pipe) an animated
// GIF, FILE.mp4 and FILE.webm a video. Each takes the same images and plays
// them at the same rate, the last held two seconds.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "program/frame_observer.h"
#include "program/output_file.h"
#include "program/recording_format.h"

class Recorder : public FrameObserver {
public:
    virtual ~Recorder() = default;

    // The file it writes, whose name is followed (OutputFile::resolve)
    // before the recording opens.
    virtual OutputFile& file() = 0;
    // Creates the file resolved (a temporary one beside its target until
    // commit) and starts the recording; images will be played at `rate` a
    // second. On failure returns false with a one-line reason in *error.
    virtual bool open(int32_t rate, std::string* error) = 0;
    // Both steps: follows `path`, then opens.
    bool open(const std::string& path, int32_t rate, std::string* error) {
        return file().resolve(path, error) && open(rate, error);
    }
    // Takes `pixels` (the final picture) as the last image unless the
    // picture after `frames` frames was the last taken, ends the recording
    // and writes it all out: only putting it under its name is left, which
    // commit does. On failure they return false with a one-line reason in
    // *error and leave no file.
    virtual bool complete(const uint8_t* pixels, uint64_t frames, std::string* error) = 0;
    virtual bool commit(std::string* error) = 0;
    // Drops the recording: no file is left.
    virtual void abandon() = 0;
    // The first failure during the run as a one-line reason, or "".
    virtual std::string failure() const = 0;
};

// The recorder for `format`, as each program chooses them
// (app/video/recorder_choice.cpp, win/recorder_choice.cpp). `give_up` is the
// file's (OutputFile).
std::unique_ptr<Recorder> make_recorder(RecordingFormat format, OutputFile::GiveUp give_up);
