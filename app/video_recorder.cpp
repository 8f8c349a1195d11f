#include "app/video_recorder.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "app/gif_recorder.h"
#include "raster/framebuffer.h"

VideoRecorder::VideoRecorder(VideoFormat format, OutputFile::GiveUp give_up)
    : format_(format), file_(give_up) {}

VideoRecorder::~VideoRecorder() {
    abandon();
}

uint8_t* VideoRecorder::slot(uint64_t n) const {
    return slots_.get() + (n % QUEUE_IMAGES) * FRAMEBUFFER_SIZE;
}

void VideoRecorder::fail(const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = why;
    failed_.store(true);
    changed_.notify_all();
}

std::string VideoRecorder::failure() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

bool VideoRecorder::open(const std::string& path, int32_t rate, std::string* error) {
    abandon();
    rate_ = rate <= 0 ? GIF_DEFAULT_RATE : std::min(rate, VIDEO_MAX_RATE);
    claimed_ = ready_ = done_ = 0;
    has_pending_ = false;
    captures_ = last_frames_ = 0;
    closing_ = dropping_ = false;
    failed_.store(false);
    error_.clear();
    images_.store(0);
    if (!video_format_available(format_, error)) return false;
    if (!file_.open(path, error)) return false;
    if (!slots_) slots_ = std::make_unique<uint8_t[]>(size_t{QUEUE_IMAGES} * FRAMEBUFFER_SIZE);
    // The thread first: where none can be had, the images are encoded as
    // they are handed over, and the encoder too works on this thread alone.
    // It waits for the first image, which comes once all is open.
    try {
        thread_ = std::thread([this] { encode_until_closed(); });
    } catch (const std::system_error&) {
    }
    if (!encoder_.open(format_, &file_, rate_, !thread_.joinable(), error)) {
        abandon();
        return false;
    }
    open_ = true;
    return true;
}

// A slot for the next image: waits while the encoder has every one. Null
// once the recording has failed.
uint8_t* VideoRecorder::claim() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_.load() || claimed_ - done_ < QUEUE_IMAGES; });
    if (failed_.load()) return nullptr;
    return slot(claimed_++);
}

// The image waiting for its length is `repeat` frames long: the encoder's.
void VideoRecorder::hand_over_pending(int64_t repeat) {
    has_pending_ = false;
    const uint64_t n = ready_;
    repeats_[n % QUEUE_IMAGES] = repeat;
    if (!thread_.joinable()) {
        ready_ = n + 1;
        encode(n);
        done_ = n + 1;
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    ready_ = n + 1;
    changed_.notify_all();
}

// The slot just claimed holds the picture after `frames` frames.
bool VideoRecorder::take(uint64_t frames) {
    ++captures_;
    last_frames_ = frames;
    if (has_pending_) hand_over_pending(1);
    has_pending_ = true;
    return !failed_.load();
}

bool VideoRecorder::capture(const uint8_t* pixels, uint64_t frames) {
    if (!open_ || failed_.load()) return false;
    uint8_t* s = claim();
    if (s == nullptr) return false;
    std::memcpy(s, pixels, FRAMEBUFFER_SIZE);
    return take(frames);
}

bool VideoRecorder::on_frames(uint64_t frames_drawn) {
    if (!open_ || failed_.load()) return false;
    uint8_t* s = claim();
    if (s == nullptr) return false;
    framebuffer_copy_rows(s);
    return take(frames_drawn);
}

bool VideoRecorder::encode(uint64_t n) {
    std::string why;
    if (!encoder_.encode(slot(n), repeats_[n % QUEUE_IMAGES], &why)) {
        fail(why);
        return false;
    }
    images_.fetch_add(1);
    return true;
}

void VideoRecorder::encode_until_closed() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return done_ < ready_ || closing_ || failed_.load(); });
        if (dropping_ || failed_.load() || (closing_ && done_ == ready_)) return;
        const uint64_t n = done_;
        lock.unlock();
        const bool ok = encode(n);
        lock.lock();
        done_ = n + 1;
        changed_.notify_all();
        if (!ok) return;
    }
}

// Lets the thread encode what it was handed (or, dropping, stop after the
// image it is on) and waits for its end.
void VideoRecorder::stop_encoding(bool drop) {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        dropping_ = drop;
        changed_.notify_all();
    }
    thread_.join();
}

bool VideoRecorder::complete(const uint8_t* pixels, uint64_t frames, std::string* error) {
    if (!open_) {
        *error = failure();
        if (error->empty()) *error = "cannot write the recording: not open";
        return false;
    }
    if ((captures_ == 0 || frames != last_frames_) && !failed_.load()) capture(pixels, frames);
    // The last image stays as long as the GIF's does.
    if (has_pending_ && !failed_.load()) {
        hand_over_pending(std::max<int64_t>(1, int64_t{rate_} * GIF_FINAL_HOLD_CS / 100));
    }
    stop_encoding(false);
    std::string why;
    if (failed_.load() || !encoder_.finish(&why)) {
        if (!failed_.load()) fail(why);
        *error = failure();
        abandon();
        return false;
    }
    encoder_.close();
    return file_.complete(error);
}

bool VideoRecorder::commit(std::string* error) {
    open_ = false;
    return file_.commit(error);
}

void VideoRecorder::abandon() {
    stop_encoding(true);
    encoder_.close();
    file_.abandon();
    has_pending_ = false;
    open_ = false;
}
