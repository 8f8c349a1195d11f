// The run as a video (--record FILE.mp4 or FILE.webm): the images a GIF
// would take (one every --record-every frames, the final picture last, held
// two seconds), each one frame of the video at the GIF's rate. The images
// are encoded on a thread of their own, so that the drawing only copies the
// picture (it waits only when the encoder is QUEUE_IMAGES behind); where no
// thread can be started they are encoded on the drawing thread.
#pragma once

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/output_file.h"
#include "app/recorder.h"
#include "app/video_encoder.h"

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

    bool open(const std::string& path, int32_t rate, std::string* error) override;
    // Takes the picture (FRAMEBUFFER_SIZE colour indices) as the next image;
    // `frames` is the run's count of frames drawn. False once the recording
    // has failed (see failure).
    bool capture(const uint8_t* pixels, uint64_t frames);
    bool on_frames(uint64_t frames_drawn) override;
    bool complete(const uint8_t* pixels, uint64_t frames, std::string* error) override;
    bool commit(std::string* error) override;
    void abandon() override;
    bool is_open() const override { return open_; }
    std::string failure() const override;

    // Images encoded so far, and whether a thread of their own encodes them.
    int images_written() const { return images_.load(); }
    bool threaded() const { return thread_.joinable(); }

private:
    uint8_t* slot(uint64_t n) const;
    uint8_t* claim();
    bool take(uint64_t frames);
    void hand_over_pending(int64_t repeat);
    bool encode(uint64_t n);
    void encode_until_closed();
    void stop_encoding(bool drop);
    void fail(const std::string& why);

    VideoFormat format_;
    OutputFile file_;
    VideoEncoder encoder_;
    int32_t rate_ = 0;
    bool open_ = false;

    // The images in order, as counters that only grow: [done_, ready_) are
    // for the encoder, the one at ready_ (when has_pending_) waits for the
    // next to say how long it stays, and claimed_ is the next to be filled.
    std::unique_ptr<uint8_t[]> slots_;
    int64_t repeats_[QUEUE_IMAGES] = {};
    uint64_t claimed_ = 0, ready_ = 0, done_ = 0;
    bool has_pending_ = false;
    uint64_t captures_ = 0;
    uint64_t last_frames_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool closing_ = false;
    bool dropping_ = false;
    std::atomic<bool> failed_{false};
    std::string error_;  // the first failure; under mutex_
    std::atomic<int> images_{0};
};
