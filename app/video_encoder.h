// The picture as a video, through FFmpeg's libraries: each image is the
// 16-colour picture (FRAMEBUFFER_SIZE colour indices), shown for a whole
// number of the video's frames.
//  - MP4: H.264 High (libx264), 4:2:0, CRF 23, BT.709 limited range, the
//    picture doubled (1280 x 960) by pixel replication so that each chroma
//    sample covers exactly one pixel of the picture and no colour bleeds
//    into its neighbour. The index (moov) goes first (+faststart) in a file,
//    and a stream (a pipe, a device) gets fragmented MP4, which needs no
//    going back.
//  - WebM: VP9 lossless in RGB (4:4:4 planes, G B R), the picture as it is:
//    every pixel exact.
// The encoder only writes through the OutputFile it is given.
#pragma once

#include <stdint.h>

#include <string>

#include "app/output_file.h"

enum class VideoFormat { mp4, webm };

// Whether Debian's FFmpeg as installed here can write the format (its
// muxer and its encoder are there). False with a one-line reason.
bool video_format_available(VideoFormat format, std::string* error);

struct VideoEncoderState;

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

    bool is_open() const { return state_ != nullptr; }
    // The video's frames written so far.
    int64_t frames() const { return pts_; }

private:
    bool send(bool flushing, std::string* error);
    // Why writing the video failed: the file's own failure where writing it
    // failed (what the library's code for it says less well), else `why`.
    std::string write_failure(const std::string& why) const;
    void convert(const uint8_t* pixels);

    VideoEncoderState* state_ = nullptr;
    VideoFormat format_ = VideoFormat::mp4;
    int32_t rate_ = 0;
    bool one_thread_ = false;
    OutputFile* file_ = nullptr;
    int64_t pts_ = 0;
};
