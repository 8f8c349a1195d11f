// The video encoder as the recorder sees it: the video module's codec
// (app/video/video_module.h), loaded the first time a video is asked for, over
// the recording's OutputFile, its failures in the program's words ("cannot
// write 'PATH': reason", or the file's own failure).
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "app/video/video_module.h"
#include "program/output_file.h"

// Whether a video in `format` can be recorded: the video module is
// installed, of this build, and its FFmpeg can write the format. False with
// a one-line reason; where the module is missing, the reason names the
// package to install.
bool video_format_available(VideoFormat format, std::string* error);

class VideoEncoder {
public:
    VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    ~VideoEncoder();

    // Starts the video in `file` (open already), `rate` frames a second, and
    // writes its header. The encoder works on threads of its own unless
    // `one_thread` (no thread can be started), or none can be started. On
    // failure returns false with a one-line reason.
    bool open(VideoFormat format, OutputFile* file, int32_t rate, bool one_thread,
              std::string* error);
    // The picture as the next `repeat` frames of the video.
    bool encode(const uint8_t* pixels, int64_t repeat, std::string* error);
    // Encodes what the encoder holds back and writes the trailer (for
    // +faststart, the index moved to the front). The file is then complete
    // but for OutputFile::complete.
    bool finish(std::string* error);
    // Frees everything; what was written stays in the file for its owner to
    // drop.
    void close();

    struct Sink;

private:
    // Why writing the video failed: the file's own failure where writing it
    // failed (what the library's code for it says less well), else `why`.
    std::string write_failure(const std::string& why) const;

    std::unique_ptr<VideoCodec> codec_;
    std::unique_ptr<Sink> sink_;
    OutputFile* file_ = nullptr;
};
