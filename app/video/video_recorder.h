// The run as a video (--record FILE.mp4 or FILE.webm): the images a GIF
// would take (one every --record-every frames, the final picture last, held
// two seconds), each one frame of the video at the GIF's rate. The images
// are encoded on a thread of their own, so that the drawing only copies the
// picture (it waits only when the encoder is QUEUE_IMAGES behind); where no
// thread can be started they are encoded on the drawing thread.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "app/video/video_encoder.h"
#include "program/output_file.h"
#include "program/recorder.h"

// Frames a second a video is played at, at most.
constexpr int32_t VIDEO_MAX_RATE = 60;

class VideoRecorder final : public Recorder {
public:
    // Images taken but not yet encoded, at most.
    static constexpr int QUEUE_IMAGES = 8;

    VideoRecorder(VideoFormat format, OutputFile::GiveUp give_up);
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;
    ~VideoRecorder() override;

    OutputFile& file() override;
    bool open(int32_t rate, std::string* error) override;
    using Recorder::open;
    // Takes the picture (FRAMEBUFFER_SIZE colour indices) as the next image;
    // `frames` is the run's count of frames drawn. False once the recording
    // has failed (see failure).
    bool capture(const uint8_t* pixels, uint64_t frames);
    bool on_frames(uint64_t frames_drawn) override;
    bool complete(const uint8_t* pixels, uint64_t frames, std::string* error) override;
    bool commit(std::string* error) override;
    // Drops the recording at once: its temporary file is removed now, and an
    // image being encoded is left to the encoder's thread, which then ends
    // by itself (a run that stops does not wait for it).
    void abandon() override;
    std::string failure() const override;

    // What the encoder's thread shares with the recorder (and keeps alive
    // past an abandoned recording).
    struct Pipeline;

private:
    uint8_t* claim();
    bool take(uint64_t frames);
    void hand_over_pending(int64_t repeat);
    void stop_encoding(bool drop);

    VideoFormat format_;
    OutputFile::GiveUp give_up_;
    int32_t rate_ = 0;
    bool open_ = false;
    bool threaded_ = false;
    bool has_pending_ = false;
    uint64_t captures_ = 0;
    uint64_t last_frames_ = 0;
    std::shared_ptr<Pipeline> p_;
};
