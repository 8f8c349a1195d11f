#include "app/video/video_recorder.h"

#include <errno.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "program/gif_recorder.h"
#include "raster/framebuffer.h"

namespace {

// How often a drawing thread waiting for a free image asks whether to give
// up (the run ended by a signal).
constexpr auto GIVE_UP_SLICE = std::chrono::milliseconds(5);

}  // namespace

// The images in order, as counters that only grow: [done, ready) are for
// the encoder, the one at ready (while the recorder has one pending) waits
// for the next to say how long it stays, and claimed is the next to fill.
struct VideoRecorder::Pipeline {
    explicit Pipeline(OutputFile::GiveUp give_up) : file(give_up) {}

    uint8_t* slot(uint64_t n) const { return slots.get() + (n % QUEUE_IMAGES) * FRAMEBUFFER_SIZE; }

    void fail(const std::string& why) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (error.empty()) error = why;
        failed.store(true);
        changed.notify_all();
    }

    // Encodes image n; false (the failure kept) when it cannot.
    bool encode(uint64_t n) {
        std::string why;
        if (!encoder.encode(slot(n), repeats[n % QUEUE_IMAGES], &why)) {
            fail(why);
            return false;
        }
        return true;
    }

    // The encoder's thread: what it is handed, until it is closed. Dropped,
    // it leaves the image it is on and frees the encoder and the file (the
    // recorder may be gone by then: this is the pipeline's last owner).
    void encode_until_closed() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return done < ready || closing || failed.load(); });
            if (dropping || failed.load() || (closing && done == ready)) break;
            const uint64_t n = done;
            lock.unlock();
            const bool ok = encode(n);
            lock.lock();
            done = n + 1;
            changed.notify_all();
            if (!ok) break;
        }
        if (dropping) {
            lock.unlock();
            encoder.close();
            file.abandon();
        }
    }

    OutputFile file;
    VideoEncoder encoder;
    std::unique_ptr<uint8_t[]> slots;
    int64_t repeats[QUEUE_IMAGES] = {};
    uint64_t claimed = 0, ready = 0, done = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
    bool closing = false;
    bool dropping = false;
    std::atomic<bool> failed{false};
    std::string error;  // the first failure; under mutex
};

VideoRecorder::VideoRecorder(VideoFormat format, OutputFile::GiveUp give_up)
    : format_(format), give_up_(give_up) {}

VideoRecorder::~VideoRecorder() {
    abandon();
}

std::string VideoRecorder::failure() const {
    if (!p_) return "";
    const std::lock_guard<std::mutex> lock(p_->mutex);
    return p_->error;
}

// A recording's pipeline is made with the file whose name is followed
// before it opens, and goes with an abandoned recording.
OutputFile& VideoRecorder::file() {
    if (!p_) p_ = std::make_shared<Pipeline>(give_up_);
    return p_->file;
}

bool VideoRecorder::open(int32_t rate, std::string* error) {
    rate_ = rate <= 0 ? GIF_DEFAULT_RATE : std::min(rate, VIDEO_MAX_RATE);
    has_pending_ = false;
    captures_ = last_frames_ = 0;
    if (!file().open(error)) {
        p_.reset();
        return false;
    }
    p_->slots = std::make_unique<uint8_t[]>(size_t{QUEUE_IMAGES} * FRAMEBUFFER_SIZE);
    // The thread first: where none can be had, the images are encoded as
    // they are handed over, and the encoder too works on this thread alone.
    // It waits for the first image, which comes once all is open.
    try {
        std::shared_ptr<Pipeline> p = p_;
        p_->thread = std::thread([p] { p->encode_until_closed(); });
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;
    }
    if (!p_->encoder.open(format_, &p_->file, rate_, !threaded_, error)) {
        abandon();
        return false;
    }
    open_ = true;
    return true;
}

// A slot for the next image: waits while the encoder has every one, but not
// past the end of the run. Null once the recording has failed.
uint8_t* VideoRecorder::claim() {
    Pipeline& p = *p_;
    std::unique_lock<std::mutex> lock(p.mutex);
    const auto free = [&p] { return p.failed.load() || p.claimed - p.done < QUEUE_IMAGES; };
    while (!free()) {
        if (p.changed.wait_for(lock, GIVE_UP_SLICE, free)) break;
        if (give_up_ != nullptr && give_up_()) {
            lock.unlock();
            p.fail(output_reason("cannot write", p.file.path(), EINTR));
            return nullptr;
        }
    }
    if (p.failed.load()) return nullptr;
    return p.slot(p.claimed++);
}

// The image waiting for its length is `repeat` frames long: the encoder's.
void VideoRecorder::hand_over_pending(int64_t repeat) {
    Pipeline& p = *p_;
    has_pending_ = false;
    const uint64_t n = p.ready;
    p.repeats[n % QUEUE_IMAGES] = repeat;
    if (!threaded_) {
        p.ready = n + 1;
        p.encode(n);
        p.done = n + 1;
        return;
    }
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.ready = n + 1;
    p.changed.notify_all();
}

// The slot just claimed holds the picture after `frames` frames.
bool VideoRecorder::take(uint64_t frames) {
    ++captures_;
    last_frames_ = frames;
    if (has_pending_) hand_over_pending(1);
    has_pending_ = true;
    return !p_->failed.load();
}

bool VideoRecorder::capture(const uint8_t* pixels, uint64_t frames) {
    if (!open_ || p_->failed.load()) return false;
    uint8_t* s = claim();
    if (s == nullptr) return false;
    std::memcpy(s, pixels, FRAMEBUFFER_SIZE);
    return take(frames);
}

bool VideoRecorder::on_frames(uint64_t frames_drawn) {
    if (!open_ || p_->failed.load()) return false;
    uint8_t* s = claim();
    if (s == nullptr) return false;
    framebuffer_copy_rows(s);
    return take(frames_drawn);
}

// Lets the thread encode what it was handed and waits for its end; or,
// dropping, tells it to stop and leaves it to end by itself.
void VideoRecorder::stop_encoding(bool drop) {
    if (!p_ || !p_->thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(p_->mutex);
        p_->closing = true;
        p_->dropping = drop;
        p_->changed.notify_all();
    }
    if (drop) {
        p_->thread.detach();
    } else {
        p_->thread.join();
    }
}

bool VideoRecorder::complete(const uint8_t* pixels, uint64_t frames, std::string* error) {
    if (!open_) {
        *error = failure();
        if (error->empty()) *error = "cannot write the recording: not open";
        return false;
    }
    Pipeline& p = *p_;
    if ((captures_ == 0 || frames != last_frames_) && !p.failed.load()) capture(pixels, frames);
    // The last image stays as long as the GIF's does.
    if (has_pending_ && !p.failed.load()) {
        hand_over_pending(std::max<int64_t>(1, int64_t{rate_} * GIF_FINAL_HOLD_CS / 100));
    }
    stop_encoding(false);
    std::string why;
    if (p.failed.load() || !p.encoder.finish(&why)) {
        if (!p.failed.load()) p.fail(why);
        *error = failure();
        abandon();
        return false;
    }
    p.encoder.close();
    return p.file.complete(error);
}

bool VideoRecorder::commit(std::string* error) {
    open_ = false;
    return p_ && p_->file.commit(error);
}

void VideoRecorder::abandon() {
    open_ = false;
    has_pending_ = false;
    if (!p_) return;
    if (p_->thread.joinable()) {
        // Nothing is left of the file from here on; the thread frees the
        // encoder and closes the file once it is off the image it is on.
        p_->file.drop_temporary();
        stop_encoding(true);
    } else {
        p_->encoder.close();
        p_->file.abandon();
    }
    p_.reset();
}
