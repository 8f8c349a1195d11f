// What the program and its video module (quadweb-video.so, FFmpeg's
// encoders) say to each other. The module is loaded only for a recording
// that names a video (--record FILE.mp4 or FILE.webm), so every other run
// starts without FFmpeg's libraries and everything they pull in; Debian
// ships it as a package of its own, quadweb-video.
//
// Both sides are built from this tree by one compiler, so the interface is
// C++ (a table of functions and classes with virtual functions, no symbol
// the module must find in the program); VIDEO_MODULE_ABI changes whenever
// any of it does, and the program refuses a module of another.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

constexpr int32_t VIDEO_MODULE_ABI = 1;
// The module's file name, and the function it is entered by.
inline constexpr char VIDEO_MODULE_FILE[] = "quadweb-video.so";
inline constexpr char VIDEO_MODULE_ENTRY[] = "quadweb_video_module";
// The package that holds it, for the message when it is not installed.
inline constexpr char VIDEO_MODULE_PACKAGE[] = "quadweb-video";
// The reason the module gives when memory ran out, in the library or in
// its own allocations.
inline constexpr char VIDEO_OUT_OF_MEMORY[] = "out of memory";

enum class VideoFormat { mp4, webm };

// Where the module writes the video (the program's OutputFile). Seeking and
// reading back are only asked of a sink that is not direct.
class VideoSink {
public:
    virtual bool write(const void* data, size_t size) = 0;
    virtual int64_t seek(int64_t offset, int whence) = 0;
    virtual int64_t size() = 0;
    virtual int64_t read_at(void* data, size_t size, int64_t offset) = 0;
    // Whether the bytes go one way only (a pipe, a device).
    virtual bool direct() const = 0;

protected:
    ~VideoSink() = default;
};

// One video being encoded. Every failure is a short reason without the
// file's name ("out of memory", "libx264: Invalid argument"); nothing is
// written to stderr.
class VideoCodec {
public:
    virtual ~VideoCodec() = default;
    // Sets the encoder up for `format` at `rate` frames a second and writes
    // the header into `sink`; on threads of the encoder's own unless
    // `one_thread`, or none can be had.
    virtual bool open(VideoFormat format, VideoSink* sink, int32_t rate, bool one_thread,
                      std::string* why) = 0;
    // The picture (FRAMEBUFFER_SIZE colour indices) as the next `repeat`
    // frames of the video.
    virtual bool encode(const uint8_t* pixels, int64_t repeat, std::string* why) = 0;
    // Encodes what the encoder holds back and writes the trailer.
    virtual bool finish(std::string* why) = 0;
    // Whether the encoder works on one thread (it fell back to one).
    virtual bool one_thread() const = 0;
};

struct VideoModule {
    int32_t abi;  // VIDEO_MODULE_ABI of the module's build
    // Whether the module's FFmpeg can write `format` (has its muxer and its
    // encoder); false with a one-line reason.
    bool (*format_available)(VideoFormat format, std::string* why);
    // A new codec, or null when there is no memory for it.
    VideoCodec* (*make_codec)();
};

// The module's entry (VIDEO_MODULE_ENTRY): its table, alive while it is loaded.
extern "C" const VideoModule* quadweb_video_module();
