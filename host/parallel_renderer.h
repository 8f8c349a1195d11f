// Drawing the run's frames on several threads, to the same pixels as one
// thread draws them.
//
// The animation keeps running on its own thread; while the renderer is
// recording, the frame loop hands its frames over (animation_frame_taker):
// it moves the figures as always but draws nothing, and the current chunk, a
// run of whole frames, keeps the figures and the generator's state as its
// first frame began, from which a worker replays its frames. (Lines drawn
// through the services otherwise are written down into the chunk.) At the
// frame boundary where a chunk ends, the run control hands it to the
// workers, who draw each chunk into a private picture and lay the chunks
// over the framebuffer strictly in chunk order. Why that gives the very
// picture a single thread draws is set out in parallel_renderer.cpp.
//
// Everything here is called from the drawing thread; the workers and the
// observer hook run on their own.
#pragma once

#include <stdint.h>

#include "program/options.h"  // PARALLEL_MAX_THREADS, the most drawing threads a run may ask for

// Frames in a chunk, unless an observer's frame count or the frame limit ends
// it sooner.
constexpr uint64_t PARALLEL_CHUNK_FRAMES = 1024;

// How many threads `--threads auto` means: one for each processor this
// process may run on (its CPU affinity, not the machine's core count), at
// most PARALLEL_MAX_THREADS.
int parallel_available_threads();

// Called by the thread that lays a chunk over the framebuffer, right after
// it, with the count of frames now in the picture; the picture does not
// change until it returns. Only for chunks handed off with `observe` set.
using ChunkObserver = void (*)(uint64_t frames_in_picture);

// Starts drawing on `threads` threads (2..PARALLEL_MAX_THREADS; the drawing
// thread is one of them) and begins recording from frame 0, over the
// framebuffer as it is. While the drawing thread waits, or draws a chunk
// itself, it asks `interrupted` (may be nullptr) now and then whether the run
// is about to end, and then stops waiting and drops what it would draw.
// Returns false, and leaves nothing running, when the threads or their
// pictures cannot be had: the run then draws on its own thread.
bool parallel_begin(int threads, ChunkObserver observer, bool (*interrupted)());

// Stops recording and ends the threads (after parallel_finish or
// parallel_stop, or to abandon what is in flight). Harmless when idle.
void parallel_end();

// Whether lines are being recorded now.
extern bool parallel_recording;

// Records a line (colour 0..15) into the current chunk: a line drawn through
// the services, not by a frame loop that hands its frames over.
void parallel_store_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color);

// At a frame boundary, `frames` frames from the start: the current chunk
// ends here and goes to the workers; the observer is called once it is in
// the picture when `observe` is set. May wait for a chunk buffer to come free.
void parallel_hand_off(uint64_t frames, bool observe);

// At the frame boundary where the run ends after `frames` frames: draws
// everything recorded and returns once it is all in the framebuffer (the
// observer is not called for the last chunk). Recording stops. Returns the
// frames in the framebuffer: `frames`, unless `interrupted` had already
// ended the recording, when it is as parallel_stop's.
uint64_t parallel_finish(uint64_t frames);

// Ends the run at once (a key, a signal) at the frame boundary after
// `frames` frames: every chunk not yet in the framebuffer is dropped, and
// those being drawn are given up. Recording stops. Returns the frames now in
// the framebuffer, at most `frames`: the end of a chunk.
uint64_t parallel_stop(uint64_t frames);

// Chunks laid over the framebuffer since the program started.
uint64_t parallel_chunks_laid_over();

// Chunks whose picture was folded into the one before it (laid over that
// picture while an earlier chunk was still being drawn, then laid over the
// framebuffer with it) since the program started.
uint64_t parallel_chunks_folded();

// While one of these is held, nobody writes the framebuffer: it shows the
// sequential picture at a chunk boundary and may be read (to show it). Only
// on the drawing thread. Does nothing when no threads are running.
class ParallelPictureHold {
public:
    ParallelPictureHold();
    ~ParallelPictureHold();
    ParallelPictureHold(const ParallelPictureHold&) = delete;
    ParallelPictureHold& operator=(const ParallelPictureHold&) = delete;

private:
    bool held_;
};
