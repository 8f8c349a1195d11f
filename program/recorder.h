// A recording of the run (--record): an image of the picture every so many
// frames, written to a file as the run goes, chosen by the file's name:
// FILE.gif (or a name without an extension: a device, a pipe) an animated
// GIF, FILE.mp4 and FILE.webm a video. Each takes the same images and plays
// them at the same rate, the last held two seconds.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "program/output_file.h"
#include "program/frame_observer.h"

enum class RecordingFormat { gif, mp4, webm };

// The format `path` asks for, by its extension (in any case); false with a
// one-line reason for an extension no recorder writes, or a video format
// this machine's FFmpeg cannot write.
bool recording_format(const std::string& path, RecordingFormat* format, std::string* error);

class Recorder : public FrameObserver {
public:
    virtual ~Recorder() = default;

    // Creates the file (a temporary one beside `path` until commit) and
    // starts the recording; images will be played at `rate` a second. On
    // failure returns false with a one-line reason in *error.
    virtual bool open(const std::string& path, int32_t rate, std::string* error) = 0;
    // Takes `pixels` (the final picture) as the last image unless the
    // picture after `frames` frames was the last taken, ends the recording
    // and writes it all out: only putting it under its name is left, which
    // commit does. On failure they return false with a one-line reason in
    // *error and leave no file.
    virtual bool complete(const uint8_t* pixels, uint64_t frames, std::string* error) = 0;
    virtual bool commit(std::string* error) = 0;
    // Drops the recording: no file is left.
    virtual void abandon() = 0;
    virtual bool is_open() const = 0;
    // The first failure during the run as a one-line reason, or "".
    virtual std::string failure() const = 0;
};

// The recorder for `format`. `give_up` is the file's (OutputFile).
std::unique_ptr<Recorder> make_recorder(RecordingFormat format, OutputFile::GiveUp give_up);
