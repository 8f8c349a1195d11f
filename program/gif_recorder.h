// The run as a looping animated GIF: one image every few frames, in the
// 16-colour palette, each image only the rectangle that changed since the one
// before (pixels inside it that did not change are transparent), the last one
// the picture as the run left it.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "program/output_file.h"
#include "program/picture_change.h"
#include "program/recorder.h"

struct GifFileType;

// Images a second a GIF is played at when no rate is asked for, and the
// fastest that viewers honour (a delay of 2 hundredths of a second; shorter
// ones are stretched to a tenth by browsers).
constexpr int32_t GIF_DEFAULT_RATE = 50;
constexpr int32_t GIF_MAX_RATE = 50;
// How long the last image stays before the GIF starts again, in hundredths
// of a second, so the finished web can be seen.
constexpr int GIF_FINAL_HOLD_CS = 200;

class GifRecorder final : public Recorder {
public:
    // `give_up` is the file's (OutputFile): when a write waiting for a slow
    // reader stops waiting.
    explicit GifRecorder(OutputFile::GiveUp give_up = nullptr);
    GifRecorder(const GifRecorder&) = delete;
    GifRecorder& operator=(const GifRecorder&) = delete;
    ~GifRecorder() override;  // drops an unfinished recording

    OutputFile& file() override { return file_; }
    // Creates the file resolved (a temporary one beside its target until
    // commit) and writes the GIF's header; images will be played at `rate` a
    // second (capped at GIF_MAX_RATE). On failure returns false with *error
    // set.
    bool open(int32_t rate, std::string* error) override;
    using Recorder::open;

    // Takes the picture (FRAMEBUFFER_SIZE colour indices) as the next image.
    // `frames` is the run's count of frames drawn, kept so that finish does
    // not repeat an image. Each image is written out as soon as the next
    // one's change (or the end) gives its delay. Returns false once a write
    // has failed; the reason is kept (see failure) and nothing more is taken.
    bool capture(const uint8_t* pixels, uint64_t frames);

    // The frame boundary hook: captures the framebuffer. False (the run
    // stops) once a write has failed.
    bool on_frames(uint64_t frames_drawn) override;

    // Captures `pixels` as the last image unless the picture after `frames`
    // frames was the last captured, ends the GIF and writes it all out
    // (OutputFile::complete); commit then puts it under its name. On failure
    // they return false with a one-line reason in *error and leave no file.
    bool complete(const uint8_t* pixels, uint64_t frames, std::string* error) override;
    bool commit(std::string* error) override;

    // Drops the recording: no file is left.
    void abandon() override;

    // The first failure as a one-line reason, or "".
    std::string failure() const override { return error_; }
    int images_written() const { return images_written_; }

private:
    bool write_pending(int delay_cs);
    void fail(const std::string& what);
    int delay_until(uint64_t capture_index) const;
    static int write_bytes(GifFileType* gif, const uint8_t* data, int length);

    OutputFile file_;
    GifFileType* gif_ = nullptr;
    int32_t rate_ = GIF_DEFAULT_RATE;
    std::string error_;  // the first failure, if any

    // The picture as the images written and pending so far leave it.
    std::unique_ptr<uint8_t[]> shown_;
    // The image waiting for its delay (known once the next change or the
    // end comes): its rectangle, its pixels row after row, its transparent
    // index (-1: none) and the capture it was taken at.
    std::unique_ptr<uint8_t[]> pending_;
    // The framebuffer copied row after row for the frame boundary hook.
    std::unique_ptr<uint8_t[]> rows_;
    PictureRect pending_rect_{};
    int pending_transparent_ = -1;
    uint64_t pending_capture_ = 0;
    bool has_pending_ = false;

    uint64_t captures_ = 0;
    uint64_t last_frames_ = 0;
    int images_written_ = 0;
};
