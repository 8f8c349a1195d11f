// The parallel renderer: chunks of frames drawn side by side, laid over the
// framebuffer in order.
//
// Why the picture is exact
// ------------------------
// Drawing never reads the picture: a line only stores its colour into the
// pixels it lights, so a pixel's colour after lines 1..k is the colour of the
// last of them that lights it, or what the pixel held before the first when
// none does. So it is enough that the threads draw the very lines, in the
// very order, that a run on one thread draws, and lay them over in order.
//
// Where the lines come from. The frame loop runs on the drawing thread and
// hands its frames over (core/frame_loop.h, animation_frame_taker): from the
// first frame of a chunk on, it moves and rebounds the figures as always but
// draws nothing, and the chunk keeps the figures and the generator's state
// as that first frame began. A frame is animation_frame (core/
// animation_frame.h), a function of those two alone: its moves, its rebounds
// (the numbers it draws from the generator, in their order) and the lines it
// hands out depend on nothing else, and handing out a line changes neither.
// So the drawing thread, running it with the real generator and drawing
// nothing, leaves the figures and the generator exactly as a run on one
// thread does after each frame (the same numbers are drawn, in the same
// order, and nothing else draws from the generator between frames), and a
// thread that replays the chunk's frames with the same code, from a copy of
// the figures and a copy of the generator's state (random_advance is the
// generator's own arithmetic), hands out frame by frame the very lines the
// frame loop would have drawn through the services: each side in the colour
// set_color keeps, the stamped colour modulo 16, which is what the platform
// is given. Lines drawn through the services by anything other than a frame
// loop that hands its frames over (the tests drive them by hand) are written
// down instead, 10 bytes a line, in the chunk they fall in: a chunk is
// recorded when a line comes before any frame is offered, else replayed, and
// in a replayed chunk no line comes at all, since the frame loop draws
// nothing and nothing else draws between its frames. Either way the chunk
// holds its part of the sequential sequence of lines.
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
// A chunk whose room runs out inside a frame (more lines in a frame than the
// room allows for) goes to the workers as it is, and once everything before
// it is laid over the rest of the lines up to the chunk's end are drawn
// straight into the framebuffer, in order: the same sequence again, only
// part of it drawn on the drawing thread.
//
// When a run stops early (a key, a signal), every chunk not yet laid over is
// dropped, and those being drawn are abandoned. What is laid over is always
// the first chunks C1..Cj, so the picture is the sequential one after Cj's
// frames, and that is the count the run reports.
//
// The threads
// -----------
// The drawing thread hands chunks out far ahead of the picture (a chunk is a
// few hundred bytes: up to 16 a thread wait at once), so that the threads
// still have chunks to draw while it is kept from its core. The marked
// pictures are fewer, a few more than threads: a thread that begins the next
// chunk nobody has begun takes a free one, and laying a chunk over gives it
// back. When the drawing thread is that far ahead, it draws a waiting chunk
// itself, or waits. A thread that finishes a chunk lays over every finished
// chunk that is next in order, unless another thread is laying over already,
// which then takes that chunk in turn (the one laying over checks again under
// the lock before it stops), and folds its chunk into a finished neighbour
// (fold_around: why the picture stays exact is there), so that a chunk still
// being drawn, its thread kept from its core by other work, does not leave
// every finished chunk after it holding a picture. The drawing thread lays
// over one chunk at a time, and a worker stops after its chunk when the
// drawing thread waits to show the picture or the run stops, so that the
// drawing thread is never kept from its frame boundaries by a queue of chunks
// (each with its observer); what they leave is taken by the next worker to
// finish a chunk or by the drawing thread when it next waits, and at the
// frame limit it waits for all of them. Laying over also clears the marked
// picture for its next chunk. The lock is taken a few times a chunk, never
// per line or per frame.
#include "host/parallel_renderer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/animation_frame.h"
#include "core/frame_loop.h"
#include "core/random_sequence.h"
#include "raster/framebuffer.h"

bool parallel_recording = false;

namespace {

struct ChunkLine {
    int16_t x1, y1, x2, y2;
    uint8_t value;  // RASTER_MARK | colour
};

// Room for a chunk of PARALLEL_CHUNK_FRAMES frames of sixteen lines (the
// animation's four figures of four sides), and a little to spare.
constexpr uint32_t CHUNK_LINES = PARALLEL_CHUNK_FRAMES * 17;
constexpr size_t LINES_BYTES = (CHUNK_LINES * sizeof(ChunkLine) + 63) / 64 * 64;

// A worker, or the drawing thread, looks whether its chunk is still wanted
// after every this many lines (some 40 us of drawing), or frames replayed.
constexpr std::ptrdiff_t CHECK_EVERY_LINES = 256;  // the type of end - l, the lines left
constexpr uint64_t LINES_A_FRAME = FIGURE_COUNT * VERTEX_COUNT;             // a closed outline each
constexpr uint64_t CHECK_EVERY_FRAMES = CHECK_EVERY_LINES / LINES_A_FRAME;  // the frames' type

// How long the drawing thread waits for a chunk to be laid over before it
// looks at `interrupted` again.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(2);

// Marked pictures: every worker's, one finished chunk waiting for each, the
// drawing thread's own and one to spare. Recorded chunks take a line buffer
// with the same number, so there are as many of those.
constexpr int pictures_for(int workers) {
    return 2 * workers + 2;
}
constexpr int MAX_PICTURES = pictures_for(PARALLEL_MAX_THREADS - 1);

// Chunks handed out and not yet in the picture, at most: the drawing thread
// runs this far ahead of the picture (16 chunks a thread, some 15 ms of the
// threads' drawing), so that the threads still have chunks to draw while it
// is kept from its core for a while.
constexpr int chunks_for(int workers) {
    return 16 * (workers + 1);
}
constexpr int MAX_CHUNKS = chunks_for(PARALLEL_MAX_THREADS - 1);

constexpr int NO_PICTURE = -1;

// One chunk handed out: what to draw, and where it stands. A chunk is
// replayed (the frame loop handed its frames over) or recorded.
struct alignas(64) Chunk {
    bool replayed = false;      // its frames are drawn from `start`
    bool lines_open = false;    // recorded: lines went into line buffer (n % pictures)
    uint32_t count = 0;         // lines recorded
    uint32_t random_start = 0;  // the generator's state as its first frame began
    uint64_t frames = 0;        // frames replayed
    AnimationState start = {};  // the figures as its first frame began
    uint64_t end_frames = 0;    // frames drawn once this chunk is in the picture
    bool at_boundary = false;   // it ends a frame (not where its room ran out)
    bool observe = false;       // call the observer once it is in the picture
    // Under the lock, from here on.
    int picture = NO_PICTURE;  // its marked picture, once a thread has begun it
    bool drawn = false;        // finished (or given up), its picture ready
    bool busy = false;         // its picture is being laid over or folded
    // A finished chunk heads a group: the chunks up to `last` are folded
    // into its picture (last == its own number when none is); a chunk
    // folded into an earlier one has absorbed set.
    bool absorbed = false;
    uint64_t last = 0;
    LineCounters counters = {0, 0};  // of the whole group
};

class Renderer {
public:
    ~Renderer() { end(); }

    bool begin(int threads, ChunkObserver observer, bool (*interrupted)());
    void end();

    void store_beyond_room(const ChunkLine& line);
    bool take_first_frame(const AnimationState* a);
    void hand_off(uint64_t frames, bool observe);
    uint64_t finish(uint64_t frames);
    uint64_t stop(uint64_t frames);
    bool hold();
    void release();
    uint64_t laid_over() {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_laid_over_;
    }
    uint64_t folded() {
        std::lock_guard<std::mutex> lock(mutex_);
        return chunks_folded_;
    }

    // The drawing thread's place in the chunk it fills. When they meet, the
    // next line goes to store_beyond_room (so does the first, until the
    // chunk has its line buffer).
    ChunkLine* cursor = nullptr;
    ChunkLine* room_end = nullptr;
    // The chunk filled is replayed: every frame of it is taken.
    bool taking_frames = false;

private:
    Chunk& chunk(uint64_t n) { return chunks_[n % static_cast<uint64_t>(chunk_slots_)]; }
    ChunkLine* lines_of(uint64_t n) {
        return reinterpret_cast<ChunkLine*>(lines_ +
                                            n % static_cast<uint64_t>(pictures_) * LINES_BYTES);
    }
    uint8_t* picture(int p) { return pictures_map_ + static_cast<size_t>(p) * FRAMEBUFFER_SIZE; }
    uint64_t cancelled_from() const { return cancel_from_.load(std::memory_order_relaxed); }
    template <typename Wanted>
    static bool replay(const Chunk& c, uint8_t* marked, LineCounters& counters, Wanted wanted);
    template <typename Wanted>
    static bool draw_recorded(const ChunkLine* lines, uint32_t count, uint8_t* marked,
                              LineCounters& counters, Wanted wanted);
    bool map_buffers(int pictures);
    void unmap_buffers();
    void worker_main();
    bool can_begin() const {
        return taken_ < handed_ && taken_ < cancelled_from() && free_count_ > 0;
    }
    void draw_next(std::unique_lock<std::mutex>& lock, bool drawing_thread, bool interruptible);
    bool lay_over_ready(std::unique_lock<std::mutex>& lock, bool just_one);
    bool fold_around(std::unique_lock<std::mutex>& lock, uint64_t n);
    void free_picture(Chunk& c);
    template <typename Done>
    bool drawing_thread_wait(std::unique_lock<std::mutex>& lock, Done done, bool interruptible);
    void start_filling(std::unique_lock<std::mutex>& lock);
    void queue_filled(uint64_t frames, bool at_boundary, bool observe);
    void discard_from_now(std::unique_lock<std::mutex>& lock);

    Chunk chunks_[MAX_CHUNKS];
    int chunk_slots_ = 0;
    int pictures_ = 0;
    uint8_t* pictures_map_ = nullptr;
    uint8_t* lines_ = nullptr;
    std::thread workers_[PARALLEL_MAX_THREADS - 1];
    int worker_count_ = 0;
    ChunkObserver observer_ = nullptr;
    bool (*interrupted_)() = nullptr;

    // The drawing thread's own state.
    bool direct_ = false;       // lines go straight into the framebuffer
    uint64_t filled_from_ = 0;  // frames before the chunk being filled
    bool discarding_ = false;   // the run is ending: lines are dropped
    ChunkLine spare_line_;      // where cursor points while no chunk is filled

    std::mutex mutex_;
    std::condition_variable work_;      // workers: a chunk to draw, or quit
    std::condition_variable progress_;  // drawing thread: a chunk laid over, a picture freed
    // Under mutex_. Chunks [taken_, handed_) wait for a thread to draw them,
    // [merged_, taken_) are being drawn or wait to be laid over, chunk
    // handed_ is being filled. Chunks from cancel_from_ on are not wanted:
    // nobody begins them, those begun are abandoned, none is laid over or
    // folded (it is read without the lock by the threads drawing, to abandon
    // theirs).
    uint64_t handed_ = 0;
    uint64_t taken_ = 0;
    uint64_t merged_ = 0;
    std::atomic<uint64_t> cancel_from_{UINT64_MAX};
    int free_pictures_[MAX_PICTURES] = {};
    int free_count_ = 0;
    uint64_t merged_frames_ = 0;  // frames in the picture
    uint64_t chunks_laid_over_ = 0;
    uint64_t chunks_folded_ = 0;
    bool laying_over_ = false;     // someone is writing the framebuffer (or holds it)
    uint64_t laying_over_to_ = 0;  // while laying over: the last chunk going into the picture
    // The drawing thread waits to hold the picture (to show it): whoever lays
    // over stops after the chunk in hand.
    bool hold_wanted_ = false;
    bool held_ = false;  // the drawing thread holds it
    bool quit_ = false;
};

Renderer renderer;

// animation_frame_taker while recording: the frames of a chunk are taken from
// its first one on, unless lines were recorded into it first.
bool take_frame(const AnimationState* a) {
    return renderer.taking_frames || renderer.take_first_frame(a);
}

bool Renderer::map_buffers(int pictures) {
    // One mapping for every marked picture: fresh pages are 0, as the marked
    // pictures must start, and the whole is given back in one call. In huge
    // pages where the system allows them: with 15 threads, giving back 14 MB
    // of small pages made a run's end take 3 ms more. The line buffers are a
    // mapping of their own, in small pages: only a recorded chunk touches
    // its buffer, and untouched pages take no memory.
    const size_t picture_bytes = static_cast<size_t>(pictures) * FRAMEBUFFER_SIZE;
    const size_t line_bytes = static_cast<size_t>(pictures) * LINES_BYTES;
    void* m =
        mmap(nullptr, picture_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    void* l = mmap(nullptr, line_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (l == MAP_FAILED) {
        munmap(m, picture_bytes);
        return false;
    }
    madvise(m, picture_bytes, MADV_HUGEPAGE);
    pictures_map_ = static_cast<uint8_t*>(m);
    lines_ = static_cast<uint8_t*>(l);
    pictures_ = pictures;
    free_count_ = 0;
    for (int i = pictures - 1; i >= 0; --i) free_pictures_[free_count_++] = i;
    return true;
}

void Renderer::unmap_buffers() {
    if (pictures_map_ != nullptr) {
        munmap(pictures_map_, static_cast<size_t>(pictures_) * FRAMEBUFFER_SIZE);
        munmap(lines_, static_cast<size_t>(pictures_) * LINES_BYTES);
    }
    pictures_map_ = lines_ = nullptr;
    pictures_ = 0;
    free_count_ = 0;
}

bool Renderer::begin(int threads, ChunkObserver observer, bool (*interrupted)()) {
    end();
    if (threads < 2 || threads > PARALLEL_MAX_THREADS) return false;
    // The drawing thread draws too whenever it is far enough ahead, so one
    // thread fewer than asked for is started.
    const int workers = threads - 1;
    if (!map_buffers(pictures_for(workers))) return false;
    chunk_slots_ = chunks_for(workers);
    for (int i = 0; i < chunk_slots_; ++i) chunks_[i] = Chunk{};
    observer_ = observer;
    interrupted_ = interrupted;
    handed_ = taken_ = merged_ = 0;
    cancel_from_.store(UINT64_MAX, std::memory_order_relaxed);
    merged_frames_ = 0;
    laying_over_ = false;
    quit_ = false;
    direct_ = false;
    discarding_ = false;
    filled_from_ = 0;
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
        unmap_buffers();
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    start_filling(lock);
    parallel_recording = true;
    animation_frame_taker = take_frame;
    return true;
}

void Renderer::end() {
    if (parallel_recording) stop(merged_frames_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        // Whatever a worker still draws is abandoned at once.
        cancel_from_.store(0, std::memory_order_relaxed);
    }
    work_.notify_all();
    for (int i = 0; i < worker_count_; ++i) workers_[i].join();
    worker_count_ = 0;
    unmap_buffers();
    cursor = room_end = nullptr;
}

void Renderer::worker_main() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return quit_ || can_begin(); });
        if (quit_) return;
        draw_next(lock, false, false);
    }
}

// A chunk's frames drawn into `marked` from the state at its start, by the
// frame loop's own code (animation_frame), with a copy of the generator's
// state: the very lines the frame loop would have drawn (why, at the top).
// Returns false, having drawn only part, when `wanted` says no more.
template <typename Wanted>
bool Renderer::replay(const Chunk& c, uint8_t* marked, LineCounters& counters, Wanted wanted) {
    AnimationState state = c.start;
    uint32_t generator = c.random_start;
    const auto random = [&generator] { return random_advance(&generator); };
    // set_color keeps the colour modulo 16, and the platform is given it so:
    // the marked value of each side is RASTER_MARK | that.
    const auto outline = [marked, &counters](const Point* q) {
        const uint8_t value = static_cast<uint8_t>(RASTER_MARK | (q[0].color & 15));
        raster_line(marked, counters, q[0].x, q[0].y, q[3].x, q[3].y, value);
        raster_line(marked, counters, q[1].x, q[1].y, q[0].x, q[0].y, value);
        raster_line(marked, counters, q[2].x, q[2].y, q[1].x, q[1].y, value);
        raster_line(marked, counters, q[3].x, q[3].y, q[2].x, q[2].y, value);
    };
    for (uint64_t frame = 0; frame != c.frames;) {
        const uint64_t stretch =
            c.frames - frame > CHECK_EVERY_FRAMES ? frame + CHECK_EVERY_FRAMES : c.frames;
        for (; frame != stretch; ++frame) animation_frame(&state, random, outline);
        if (frame != c.frames && !wanted()) return false;
    }
    return true;
}

// A recorded chunk's lines drawn into `marked`, in order. Returns false,
// having drawn only part, when `wanted` says no more.
template <typename Wanted>
bool Renderer::draw_recorded(const ChunkLine* lines, uint32_t count, uint8_t* marked,
                             LineCounters& counters, Wanted wanted) {
    const ChunkLine* l = lines;
    const ChunkLine* const end = lines + count;
    while (l != end) {
        const ChunkLine* const stretch = end - l > CHECK_EVERY_LINES ? l + CHECK_EVERY_LINES : end;
        for (; l != stretch; ++l)
            raster_line(marked, counters, l->x1, l->y1, l->x2, l->y2, l->value);
        if (l != end && !wanted()) return false;
    }
    return true;
}

// Draws the next chunk nobody has begun into a free picture (can_begin()
// holds), then lays over what is ready (the drawing thread one group at
// most) and folds the chunk into its finished neighbours. The drawing
// thread, when interruptible, also gives its chunk up when `interrupted`
// says so. Called and returns with the lock held.
void Renderer::draw_next(std::unique_lock<std::mutex>& lock, bool drawing_thread,
                         bool interruptible) {
    const uint64_t n = taken_++;
    Chunk& c = chunk(n);
    c.picture = free_pictures_[--free_count_];
    uint8_t* const marked = picture(c.picture);
    lock.unlock();
    // Counted on this thread's stack: a count kept in the chunk, beside other
    // chunks' that other threads are counting, would move between the cores'
    // caches at every line.
    LineCounters counters = {0, 0};
    // The marked picture was last written (cleared) by whichever thread laid
    // it over, often on another core. Asked for all at once, a cache line
    // every 64 bytes, its misses overlap; met one by one as the lines reach
    // them they would not (6 % of the speed on 4 cores).
    for (int32_t i = 0; i < FRAMEBUFFER_SIZE; i += 64) __builtin_prefetch(marked + i, 1, 3);
    const auto wanted = [this, n, interruptible] {
        return n < cancelled_from() && !(interruptible && interrupted_());
    };
    const bool given_up = c.replayed
                              ? !replay(c, marked, counters, wanted)
                              : !draw_recorded(lines_of(n), c.count, marked, counters, wanted);
    lock.lock();
    c.counters = counters;
    c.drawn = true;
    c.absorbed = false;
    c.last = n;
    // A chunk given up leaves a hole: nothing after it can be laid over.
    if (given_up && n < cancelled_from()) cancel_from_.store(n, std::memory_order_relaxed);
    lay_over_ready(lock, drawing_thread);
    bool folded = false;
    while (fold_around(lock, n)) folded = true;
    // A group folded while someone else laid over may be next in order now,
    // and that one has let it be (it was busy).
    if (folded) lay_over_ready(lock, drawing_thread);
}

// Gives a chunk's picture (all 0 again) back. Under the lock.
void Renderer::free_picture(Chunk& c) {
    free_pictures_[free_count_++] = c.picture;
    c.picture = NO_PICTURE;
    work_.notify_one();
    progress_.notify_one();
}

// Folding. While the chunk next in order is still being drawn, the chunks
// finished after it would each hold its picture until then, and a thread
// kept from its core for a few milliseconds would soon leave the others
// without a picture to draw into. So two finished groups side by side, a
// chunk's picture and the next one's, are folded into one: the later picture
// laid over the earlier, marked byte over byte (raster_marked_over), and the
// later one's picture is free. Laying marked pictures over each other is
// associative: for A then B, where B is marked it wins, else A, else the
// framebuffer, whether B is first laid over A and the two over the
// framebuffer or each over the framebuffer in turn. So the group, laid over
// as one picture when its turn comes, leaves the very picture its chunks
// leave laid over one by one. A group is never folded past a chunk whose
// observer looks at the picture at its end (that picture must be laid over
// by itself), nor into the chunk being laid over, nor reaching a chunk that
// is not wanted.
//
// Folds the group that chunk n is in with the finished group before it or
// after it; returns whether it did. Called and returns with the lock held.
bool Renderer::fold_around(std::unique_lock<std::mutex>& lock, uint64_t n) {
    const uint64_t limit = cancelled_from() < taken_ ? cancelled_from() : taken_;
    // The head of a chunk's group: the chunk, or the one it was folded into.
    const auto head_of = [this](uint64_t m) {
        while (m > merged_ && chunk(m).absorbed) --m;
        return m;
    };
    // Whether group e and the group right after it, g, can be folded now.
    const auto foldable = [this, limit](uint64_t e, uint64_t g) {
        const Chunk& ce = chunk(e);
        const Chunk& cg = chunk(g);
        if (e < merged_ || g >= limit || ce.last + 1 != g) return false;
        if (!ce.drawn || ce.busy || ce.absorbed || !cg.drawn || cg.busy || cg.absorbed) {
            return false;
        }
        // The chunk next in order goes into the picture instead, unless
        // someone is laying over (or holds the picture).
        if (e == merged_ && !laying_over_) return false;
        return cg.last < limit && !chunk(ce.last).observe;
    };
    const uint64_t head = head_of(n);
    uint64_t earlier = 0, later = 0;
    if (head > merged_ && foldable(head_of(head - 1), head)) {
        earlier = head_of(head - 1);
        later = head;
    } else if (foldable(head, chunk(head).last + 1)) {
        earlier = head;
        later = chunk(head).last + 1;
    } else {
        return false;
    }
    Chunk& into = chunk(earlier);
    Chunk& from = chunk(later);
    into.busy = from.busy = true;
    lock.unlock();
    raster_marked_over(picture(into.picture), picture(from.picture));
    lock.lock();
    into.busy = from.busy = false;
    into.last = from.last;
    into.counters.lines += from.counters.lines;
    into.counters.pixels += from.counters.pixels;
    from.absorbed = true;
    chunks_folded_ += 1;
    free_picture(from);
    return true;
}

// Lays every finished group that is next in order over the framebuffer,
// unless someone else is at it already; `just_one` (the drawing thread) lays
// over one at most. The drawing thread goes back to its run after one: with
// a slow observer (a recording's image at every chunk) and many workers,
// dozens of finished chunks can be waiting, and going through all of them
// would keep it from the frame boundaries, where it sees a key or a signal,
// for half a second. What it leaves is laid over by the next worker to
// finish a chunk, or by the drawing thread when it next waits. Returns
// whether it laid any over. Called and returns with the lock held.
bool Renderer::lay_over_ready(std::unique_lock<std::mutex>& lock, bool just_one) {
    if (laying_over_) return false;
    bool any = false;
    laying_over_ = true;
    for (bool more = true; more && !hold_wanted_ && merged_ < taken_; more = !just_one) {
        Chunk& c = chunk(merged_);
        if (!c.drawn || c.busy || c.last >= cancelled_from()) break;
        const Chunk& last = chunk(c.last);
        const bool observe = last.observe;
        const bool at_boundary = last.at_boundary;
        const uint64_t end_frames = last.end_frames;
        laying_over_to_ = c.last;
        c.busy = true;
        lock.unlock();
        framebuffer_lay_over(picture(c.picture));
        framebuffer_counters.lines += c.counters.lines;
        framebuffer_counters.pixels += c.counters.pixels;
        if (observe && observer_ != nullptr) observer_(end_frames);
        lock.lock();
        c.busy = false;
        c.drawn = false;
        if (at_boundary) merged_frames_ = end_frames;
        chunks_laid_over_ += c.last - merged_ + 1;
        merged_ = c.last + 1;
        free_picture(c);
        any = true;
    }
    laying_over_ = false;
    progress_.notify_one();
    return any;
}

// The drawing thread waits for done(): it lays over what is ready, draws a
// waiting chunk itself, or sleeps until a worker has laid one over. When
// interruptible, it gives up (returns false) once `interrupted` says so.
template <typename Done>
bool Renderer::drawing_thread_wait(std::unique_lock<std::mutex>& lock, Done done,
                                   bool interruptible) {
    while (!done()) {
        if (interruptible && interrupted_ != nullptr && interrupted_()) return false;
        if (lay_over_ready(lock, true)) continue;
        if (can_begin()) {
            draw_next(lock, true, interruptible && interrupted_ != nullptr);
        } else if (interruptible) {
            progress_.wait_for(lock, WAIT_SLICE);
        } else {
            progress_.wait(lock);
        }
    }
    return true;
}

// The run is ending (a signal came while the drawing thread waited): no
// chunk from the one being filled on is wanted, and lines are dropped.
void Renderer::discard_from_now(std::unique_lock<std::mutex>&) {
    if (handed_ < cancelled_from()) cancel_from_.store(handed_, std::memory_order_relaxed);
    discarding_ = true;
    cursor = room_end = &spare_line_;
    taking_frames = true;
}

// Waits for a free place for chunk handed_ and makes it the one filled. It
// has no line buffer yet: the first line recorded gets it.
void Renderer::start_filling(std::unique_lock<std::mutex>& lock) {
    const auto free = [this] { return handed_ < merged_ + static_cast<uint64_t>(chunk_slots_); };
    if (!drawing_thread_wait(lock, free, interrupted_ != nullptr)) {
        discard_from_now(lock);
        return;
    }
    Chunk& c = chunk(handed_);
    c = Chunk{};
    cursor = room_end = &spare_line_;
    taking_frames = false;
}

// Chunk handed_ is filled: it goes to the workers.
void Renderer::queue_filled(uint64_t frames, bool at_boundary, bool observe) {
    Chunk& c = chunk(handed_);
    c.count = c.lines_open ? static_cast<uint32_t>(cursor - lines_of(handed_)) : 0;
    c.frames = c.replayed ? frames - filled_from_ : 0;
    c.end_frames = frames;
    c.at_boundary = at_boundary;
    c.observe = observe && at_boundary;
    ++handed_;
    work_.notify_one();
}

void Renderer::hand_off(uint64_t frames, bool observe) {
    if (discarding_) {
        cursor = &spare_line_;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (direct_) {
        // Drawn straight into the framebuffer up to here: it is the
        // sequential picture now, with nothing in flight.
        direct_ = false;
        merged_frames_ = frames;
        lock.unlock();
        if (observe && observer_ != nullptr) observer_(frames);
        lock.lock();
    } else {
        queue_filled(frames, true, observe);
    }
    filled_from_ = frames;
    start_filling(lock);
}

// The frame loop offers the first frame since the chunk being filled began:
// the chunk is replayed from here when nothing has been recorded into it.
bool Renderer::take_first_frame(const AnimationState* a) {
    if (discarding_) return true;  // dropped either way
    Chunk& c = chunk(handed_);
    if (direct_ || c.lines_open) return false;
    c.replayed = true;
    c.start = *a;
    c.random_start = random_state_now();
    taking_frames = true;
    return true;
}

void Renderer::store_beyond_room(const ChunkLine& line) {
    if (discarding_) {
        cursor = &spare_line_;
        return;
    }
    if (!direct_) {
        std::unique_lock<std::mutex> lock(mutex_);
        Chunk& c = chunk(handed_);
        if (!c.lines_open) {
            // The chunk's first line: it is recorded, into line buffer
            // handed_ % pictures, free once the chunk that last had it is
            // laid over. (Not cut short by a signal: the line must go in.)
            drawing_thread_wait(
                lock, [this] { return handed_ < merged_ + static_cast<uint64_t>(pictures_); },
                false);
            c.lines_open = true;
            cursor = lines_of(handed_);
            room_end = cursor + CHUNK_LINES;
            *cursor++ = line;
            return;
        }
        // The room ran out inside a frame. What is there goes as it is;
        // once it and everything before it is in the framebuffer, the rest of
        // the lines up to the chunk's end are drawn straight there. (Not cut
        // short by a signal: the picture must not be left inside a frame.)
        queue_filled(0, false, false);
        drawing_thread_wait(lock, [this] { return merged_ == handed_ && !laying_over_; }, false);
        direct_ = true;
        cursor = room_end = &spare_line_;
    }
    framebuffer_line(line.x1, line.y1, line.x2, line.y2, line.value & 15);
}

uint64_t Renderer::finish(uint64_t frames) {
    parallel_recording = false;
    animation_frame_taker = nullptr;
    taking_frames = false;
    if (discarding_) return stop(frames);
    std::unique_lock<std::mutex> lock(mutex_);
    // Frames with no lines leave the picture as it was: such a chunk is not
    // worth a lay-over.
    const Chunk& c = chunk(handed_);
    const bool any_lines = !direct_ && ((c.lines_open && cursor != lines_of(handed_)) ||
                                        (c.replayed && frames > filled_from_));
    if (any_lines) queue_filled(frames, true, false);
    drawing_thread_wait(lock, [this] { return merged_ == handed_ && !laying_over_; }, false);
    merged_frames_ = frames;
    cursor = room_end = nullptr;
    return merged_frames_;
}

uint64_t Renderer::stop(uint64_t frames) {
    parallel_recording = false;
    animation_frame_taker = nullptr;
    taking_frames = false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Drawn straight into the framebuffer up to this boundary: it is there.
    if (direct_ && !discarding_) merged_frames_ = frames;
    // No chunk after the group being laid over now (if anyone is at it) is
    // wanted: the thread laying over stops after it, rather than going on
    // through every chunk finished meanwhile, each with its observer (a
    // recording's image). Then that one is let get there.
    const uint64_t keep = laying_over_ && !held_ ? laying_over_to_ + 1 : merged_;
    if (keep < cancelled_from()) cancel_from_.store(keep, std::memory_order_relaxed);
    progress_.wait(lock, [this] { return !laying_over_; });
    if (merged_ < cancelled_from()) cancel_from_.store(merged_, std::memory_order_relaxed);
    discarding_ = true;
    cursor = room_end = nullptr;
    return merged_frames_;
}

bool Renderer::hold() {
    if (worker_count_ == 0) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    hold_wanted_ = true;
    progress_.wait(lock, [this] { return !laying_over_; });
    hold_wanted_ = false;
    laying_over_ = true;
    held_ = true;
    return true;
}

void Renderer::release() {
    std::unique_lock<std::mutex> lock(mutex_);
    laying_over_ = false;
    held_ = false;
    lay_over_ready(lock, true);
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

bool parallel_begin(int threads, ChunkObserver observer, bool (*interrupted)()) {
    return renderer.begin(threads, observer, interrupted);
}

void parallel_end() {
    renderer.end();
}

void parallel_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color) {
    const ChunkLine line{x1, y1, x2, y2, static_cast<uint8_t>(RASTER_MARK | color)};
    if (renderer.cursor == renderer.room_end) {
        renderer.store_beyond_room(line);
        return;
    }
    *renderer.cursor++ = line;
}

void parallel_hand_off(uint64_t frames, bool observe) {
    renderer.hand_off(frames, observe);
}

uint64_t parallel_finish(uint64_t frames) {
    return renderer.finish(frames);
}

uint64_t parallel_stop(uint64_t frames) {
    return renderer.stop(frames);
}

uint64_t parallel_chunks_laid_over() {
    return renderer.laid_over();
}

uint64_t parallel_chunks_folded() {
    return renderer.folded();
}

ParallelPictureHold::ParallelPictureHold() : held_(renderer.hold()) {}

ParallelPictureHold::~ParallelPictureHold() {
    if (held_) renderer.release();
}
