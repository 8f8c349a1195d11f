// The parallel renderer: chunks of frames drawn side by side, laid over the
// framebuffer in order.
//
// Why the picture is exact
// ------------------------
// Drawing never reads the picture: a line only stores its colour into the
// pixels it lights, so a pixel's colour after lines 1..k is the colour of the
// last of them that lights it, or what the pixel held before the first when
// none does. The animation runs unchanged on the drawing thread and nothing
// it calls depends on the picture, so it asks for the very lines, in the very
// order, that it asks for in a run on one thread; they are only written down.
//
// Cut that sequence into consecutive chunks C1, C2, ... A worker draws chunk
// Cj, in its order and with the same rasterizer as the framebuffer, into a
// marked picture Mj that was all 0, storing RASTER_MARK | colour: afterwards
// Mj(p) is the mark and colour of the last line of Cj that lights p, or 0 when
// none does (a colour is 0..15, so a marked byte is never 0 and its low four
// bits are the colour). Laying Mj over the framebuffer F sets F(p) to that
// colour where Mj(p) != 0 and leaves F(p) alone elsewhere. Chunks are laid
// over strictly in order, so by induction on j, after Cj the framebuffer
// holds at each pixel the colour of the last line of C1..Cj lighting it, or
// its colour from before the run: if a line of Cj lights p, the last of them
// is the last of C1..Cj; if none does, the last lies in C1..Cj-1 and F(p)
// already has its colour. That is the picture one thread has drawn after the
// same lines, and since a chunk ends at a frame boundary, the sequential
// picture after that chunk's count of frames. The line and pixel counts are
// those of the same lines, so they agree too.
//
// Which chunks are in the picture when a run stops: workers begin chunks in
// order, and a stop drops only chunks nobody has begun. The chunks begun are
// therefore always C1..Cb for some b, they are all finished and laid over, and
// the picture is the sequential one after Cb's frames, which is the count the
// run reports.
//
// The threads
// -----------
// The drawing thread fills one chunk buffer while the workers draw others;
// there are a few more buffers than workers, each with its own marked picture.
// Buffer n % BUFFERS holds chunk n, so it is free again once chunk n has been
// laid over; when the drawing thread finds no free buffer, it draws a waiting
// chunk itself or waits. A worker that finishes a chunk lays over every
// finished chunk that is next in order, unless another thread is laying over
// already, which then takes the worker's chunk in turn (the one laying over
// checks again under the lock before it stops, so no finished chunk is left
// behind). Laying over also clears the marked picture for its next chunk.
// The lock is taken a few times a chunk, never per line or per frame.
#include "host/parallel_renderer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "raster/framebuffer.h"

bool parallel_recording = false;

namespace {

uint64_t chunks_laid_over = 0;  // under the renderer's lock

struct ChunkLine {
    int16_t x1, y1, x2, y2;
    uint8_t value;  // RASTER_MARK | colour
};

// Room for a chunk of PARALLEL_CHUNK_FRAMES frames of sixteen lines, and to
// spare. A chunk whose frames need more is cut where the room ends.
constexpr uint32_t CHUNK_LINES = PARALLEL_CHUNK_FRAMES * 17;

struct alignas(64) Chunk {
    ChunkLine* lines = nullptr;  // CHUNK_LINES of them
    uint8_t* marked = nullptr;   // FRAMEBUFFER_SIZE bytes, all 0 while the buffer is free
    uint32_t count = 0;          // lines recorded
    uint64_t end_frames = 0;     // frames drawn once this chunk is in the picture
    bool whole = false;          // ends at a frame boundary (not where the room ran out)
    bool observe = false;        // call the observer once it is in the picture
    bool drawn = false;          // under the lock
    LineCounters counters = {0, 0};
};

class Renderer {
public:
    ~Renderer() { end(); }

    bool begin(int threads, ChunkObserver observer);
    void end();

    void overflow();
    void hand_off(uint64_t frames, bool observe, bool whole);
    void finish(uint64_t frames);
    uint64_t stop(uint64_t frames);
    bool hold();
    void release();
    uint64_t laid_over() {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_laid_over;
    }

    // The drawing thread's place in the chunk it fills.
    ChunkLine* cursor = nullptr;
    ChunkLine* room_end = nullptr;

private:
    Chunk& chunk(uint64_t n) { return chunks_[n % buffers_]; }
    bool allocate(int buffers);
    void release_buffers();
    void worker_main();
    void draw_next(std::unique_lock<std::mutex>& lock);
    void lay_over_ready(std::unique_lock<std::mutex>& lock);
    template <typename Done>
    void drawing_thread_wait(std::unique_lock<std::mutex>& lock, Done done);
    void start_filling(std::unique_lock<std::mutex>& lock);
    void wait_until_all_laid_over();

    Chunk* chunks_ = nullptr;
    int buffers_ = 0;
    std::thread* workers_ = nullptr;
    int worker_count_ = 0;
    ChunkObserver observer_ = nullptr;
    uint64_t fill_from_frames_ = 0;  // frames before the chunk being filled

    std::mutex mutex_;
    std::condition_variable work_;      // workers: a chunk to draw, or quit
    std::condition_variable progress_;  // drawing thread: a chunk laid over
    // Under mutex_. Chunks [taken_, handed_) wait for a worker, [merged_,
    // taken_) are being drawn or wait to be laid over, chunk handed_ is being
    // filled.
    uint64_t handed_ = 0;
    uint64_t taken_ = 0;
    uint64_t merged_ = 0;
    uint64_t merged_frames_ = 0;  // frames in the picture
    bool merged_whole_ = true;    // the last chunk laid over ended a frame
    bool laying_over_ = false;    // someone is writing the framebuffer (or holds it)
    bool quit_ = false;
};

Renderer renderer;

bool Renderer::allocate(int buffers) {
    chunks_ = new (std::nothrow) Chunk[static_cast<size_t>(buffers)];
    if (chunks_ == nullptr) return false;
    buffers_ = buffers;
    for (int i = 0; i < buffers; ++i) {
        Chunk& c = chunks_[i];
        c.lines = new (std::nothrow) ChunkLine[CHUNK_LINES];
        c.marked = static_cast<uint8_t*>(
            ::operator new(FRAMEBUFFER_SIZE, std::align_val_t{64}, std::nothrow));
        if (c.lines == nullptr || c.marked == nullptr) return false;
        std::memset(c.marked, 0, FRAMEBUFFER_SIZE);
    }
    return true;
}

void Renderer::release_buffers() {
    for (int i = 0; i < buffers_; ++i) {
        delete[] chunks_[i].lines;
        if (chunks_[i].marked != nullptr) ::operator delete(chunks_[i].marked, std::align_val_t{64});
    }
    delete[] chunks_;
    chunks_ = nullptr;
    buffers_ = 0;
}

bool Renderer::begin(int threads, ChunkObserver observer) {
    end();
    if (threads < 2 || threads > PARALLEL_MAX_THREADS) return false;
    // The drawing thread draws too whenever it has filled every buffer, so
    // one thread fewer than asked for is started.
    const int workers = threads - 1;
    // Every worker busy, one chunk waiting for each, and one being filled.
    if (!allocate(2 * workers + 2)) {
        release_buffers();
        return false;
    }
    observer_ = observer;
    handed_ = taken_ = merged_ = 0;
    merged_frames_ = 0;
    merged_whole_ = true;
    fill_from_frames_ = 0;
    laying_over_ = false;
    quit_ = false;
    workers_ = new (std::nothrow) std::thread[static_cast<size_t>(workers)];
    if (workers_ == nullptr) {
        release_buffers();
        return false;
    }
    // The signals that end a run go to the drawing thread, whose waits they
    // cut short, never to a worker.
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    try {
        for (; worker_count_ < workers; ++worker_count_) {
            workers_[worker_count_] = std::thread([this] { worker_main(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: fine, as long as there is one.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (worker_count_ == 0) {
        end();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    start_filling(lock);
    parallel_recording = true;
    return true;
}

void Renderer::end() {
    if (parallel_recording) stop(fill_from_frames_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    work_.notify_all();
    for (int i = 0; i < worker_count_; ++i) workers_[i].join();
    delete[] workers_;
    workers_ = nullptr;
    worker_count_ = 0;
    release_buffers();
    cursor = room_end = nullptr;
}

void Renderer::worker_main() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return quit_ || taken_ < handed_; });
        if (quit_) return;
        draw_next(lock);
    }
}

// Draws the next chunk nobody has begun (there is one), then lays over what
// is ready. Called and returns with the lock held.
void Renderer::draw_next(std::unique_lock<std::mutex>& lock) {
    Chunk& c = chunk(taken_++);
    lock.unlock();
    // Counted on this thread's stack: a count kept in the chunk, beside other
    // chunks' that other threads are counting, would move between the cores'
    // caches at every line.
    LineCounters counters = {0, 0};
    uint8_t* const marked = c.marked;
    for (const ChunkLine* l = c.lines; l != c.lines + c.count; ++l) {
        raster_line(marked, counters, l->x1, l->y1, l->x2, l->y2, l->value);
    }
    c.counters = counters;
    lock.lock();
    c.drawn = true;
    lay_over_ready(lock);
}

// Lays every finished chunk that is next in order over the framebuffer,
// unless someone else is at it already. Called and returns with the lock held.
void Renderer::lay_over_ready(std::unique_lock<std::mutex>& lock) {
    if (laying_over_) return;
    laying_over_ = true;
    while (merged_ < taken_ && chunk(merged_).drawn) {
        Chunk& c = chunk(merged_);
        lock.unlock();
        framebuffer_lay_over(c.marked);
        framebuffer_counters.lines += c.count;
        framebuffer_counters.pixels += c.counters.pixels;
        if (c.observe && observer_ != nullptr) observer_(c.end_frames);
        lock.lock();
        c.drawn = false;
        merged_whole_ = c.whole;
        ++chunks_laid_over;
        if (c.whole) merged_frames_ = c.end_frames;
        ++merged_;
    }
    laying_over_ = false;
    progress_.notify_one();
}

// The drawing thread waits for done(): it lays over what is ready, draws a
// waiting chunk itself, or sleeps until a worker has laid one over.
template <typename Done>
void Renderer::drawing_thread_wait(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) {
        if (!laying_over_ && merged_ < taken_ && chunk(merged_).drawn) {
            lay_over_ready(lock);
        } else if (taken_ < handed_) {
            draw_next(lock);
        } else {
            progress_.wait(lock);
        }
    }
}

// Waits for chunk handed_'s buffer to come free and makes it the one filled.
void Renderer::start_filling(std::unique_lock<std::mutex>& lock) {
    drawing_thread_wait(lock, [this] { return handed_ < merged_ + static_cast<uint64_t>(buffers_); });
    Chunk& c = chunk(handed_);
    cursor = c.lines;
    room_end = c.lines + CHUNK_LINES;
}

void Renderer::hand_off(uint64_t frames, bool observe, bool whole) {
    std::unique_lock<std::mutex> lock(mutex_);
    Chunk& c = chunk(handed_);
    c.count = static_cast<uint32_t>(cursor - c.lines);
    c.end_frames = frames;
    c.whole = whole;
    c.observe = observe && whole;
    ++handed_;
    work_.notify_one();
    if (whole) fill_from_frames_ = frames;
    start_filling(lock);
}

// The room ran out inside a frame: what is there goes now, as a chunk that
// ends in the middle of a frame (never a place to show or report).
void Renderer::overflow() {
    hand_off(fill_from_frames_, false, false);
}

void Renderer::wait_until_all_laid_over() {
    std::unique_lock<std::mutex> lock(mutex_);
    drawing_thread_wait(lock, [this] { return merged_ == handed_; });
}

void Renderer::finish(uint64_t frames) {
    if (cursor != chunk(handed_).lines || frames != fill_from_frames_) {
        hand_off(frames, false, true);
    }
    parallel_recording = false;
    wait_until_all_laid_over();
}

uint64_t Renderer::stop(uint64_t frames) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Whether the picture after the first n chunks ends at a frame
        // boundary (the buffers of chunks laid over are reused: their flag
        // is gone, the last one's is kept).
        const auto ends_whole = [this](uint64_t n) {
            if (n == 0) return true;
            return n - 1 >= merged_ ? chunk(n - 1).whole : merged_whole_;
        };
        // Keep the chunks already begun; past them, only as far as the end
        // of a frame, should the last begun one end inside one.
        uint64_t keep = taken_;
        while (keep < handed_ && !ends_whole(keep)) ++keep;
        const bool cut_in_frame = !ends_whole(keep);
        handed_ = keep;
        if (cut_in_frame) {
            lock.unlock();
            hand_off(frames, false, true);
        }
    }
    parallel_recording = false;
    wait_until_all_laid_over();
    std::lock_guard<std::mutex> lock(mutex_);
    return merged_frames_;
}

bool Renderer::hold() {
    if (worker_count_ == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    progress_.wait(lock, [this] { return !laying_over_; });
    laying_over_ = true;
    return true;
}

void Renderer::release() {
    std::unique_lock<std::mutex> lock(mutex_);
    laying_over_ = false;
    lay_over_ready(lock);
}

}  // namespace

int parallel_available_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int n = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n < 1) n = 1;
    return n < PARALLEL_MAX_THREADS ? n : PARALLEL_MAX_THREADS;
}

bool parallel_begin(int threads, ChunkObserver observer) {
    return renderer.begin(threads, observer);
}

void parallel_end() {
    renderer.end();
}

void parallel_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    if (renderer.cursor == renderer.room_end) renderer.overflow();
    *renderer.cursor++ = ChunkLine{x1, y1, x2, y2, static_cast<uint8_t>(RASTER_MARK | color)};
}

void parallel_hand_off(uint64_t frames, bool observe) {
    renderer.hand_off(frames, observe, true);
}

void parallel_finish(uint64_t frames) {
    renderer.finish(frames);
}

uint64_t parallel_stop(uint64_t frames) {
    return renderer.stop(frames);
}

uint64_t parallel_chunks_laid_over() {
    return renderer.laid_over();
}

ParallelPictureHold::ParallelPictureHold() : held_(renderer.hold()) {}

ParallelPictureHold::~ParallelPictureHold() {
    if (held_) renderer.release();
}
