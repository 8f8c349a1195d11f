// For a run drawn on several threads, where its chunks end: never past a
// frame count at which a frame observer looks at the picture, since only the
// end of a chunk is a sequential picture. The observers themselves and their
// countdown are the run policy's (program/run_policy.cpp).
#include "host/parallel_renderer.h"
#include "host/run_parts.h"
#include "program/run_policy.h"

namespace run_observers {

namespace {

// A run draws on one thread when an observer wants the picture more often
// than this many frames: chunks that short would cost more to lay over than
// drawing them on several threads saves.
constexpr uint32_t MIN_PARALLEL_PICTURE_EVERY = 128;

// A parallel run: the frame count at which the chunk being recorded ends,
// the frame limit, and whether an observer told on another thread could not
// go on.
bool parallel = false;
uint64_t chunk_end = 0;
int64_t frame_limit = -1;
std::atomic<bool> failed_elsewhere{false};

// Where the chunk that starts after `from` frames ends: at most
// PARALLEL_CHUNK_FRAMES on, and never past the frame limit or a frame count
// at which an observer looks at the picture.
uint64_t next_chunk_end(uint64_t from) {
    uint64_t end = from + PARALLEL_CHUNK_FRAMES;
    for (int i = 0; i < run_observer_count(); ++i) {
        if (!run_observer(i).picture) continue;
        const uint64_t every = run_observer(i).every;
        const uint64_t next = (from / every + 1) * every;
        if (next < end) end = next;
    }
    if (frame_limit >= 0 && static_cast<uint64_t>(frame_limit) < end) {
        end = static_cast<uint64_t>(frame_limit);
    }
    return end;
}

bool picture_observed_at(uint64_t frames) {
    for (int i = 0; i < run_observer_count(); ++i) {
        if (run_observer(i).picture && frames % run_observer(i).every == 0) return true;
    }
    return false;
}

// Asked by the renderer while the drawing thread waits for it or draws.
bool signal_caught() {
    return run_stops::caught_signal != 0;
}

// Told by the renderer, on the thread that laid the chunk over. An observer
// that cannot go on stops the run at the next frame boundary.
void on_chunk_in_picture(uint64_t frames) {
    for (int i = 0; i < run_observer_count(); ++i) {
        const FrameObserverSlot& slot = run_observer(i);
        if (slot.picture && frames % slot.every == 0 && !slot.observer->on_frames(frames)) {
            failed_elsewhere.store(true, std::memory_order_relaxed);
        }
    }
}

// A cycling run draws on one thread: each web must end exactly at its frame,
// where a chunk would not.
bool can_draw_in_parallel(const RunSettings& settings) {
    if (settings.threads < 2 || settings.fps > 0) return false;
    if (settings.cycle_seconds > 0 || settings.cycle_frames > 0) return false;
    for (int i = 0; i < run_observer_count(); ++i) {
        if (run_observer(i).picture && run_observer(i).every < MIN_PARALLEL_PICTURE_EVERY) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool begin(const RunSettings& settings) {
    failed_elsewhere.store(false, std::memory_order_relaxed);
    frame_limit = settings.frame_limit;
    parallel = can_draw_in_parallel(settings) &&
               parallel_begin(settings.threads, on_chunk_in_picture, signal_caught);
    chunk_end = parallel ? next_chunk_end(0) : 0;
    return parallel;
}

bool at_boundary(uint64_t frames) {
    if (parallel && frames == chunk_end) {
        parallel_hand_off(frames, picture_observed_at(frames));
        chunk_end = next_chunk_end(frames);
    }
    return !failed_elsewhere.load(std::memory_order_relaxed);
}

uint64_t end_parallel(uint64_t frames, RunEnd why) {
    if (!parallel) return frames;
    parallel = false;
    return why == RunEnd::frame_limit ? parallel_finish(frames) : parallel_stop(frames);
}

void close() {
    parallel = false;
    parallel_end();
}

}  // namespace run_observers
