#include "program/gif_recorder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "core/palette.h"
#include "program/quote.h"
#include "raster/framebuffer.h"

namespace {

constexpr int NO_TRANSPARENT = -1;

// The hundredths of a second at which the capture with this index is shown,
// rounded to the nearest: rates that do not divide 100 still keep time on
// average.
int64_t capture_time_cs(uint64_t index, int32_t rate) {
    return static_cast<int64_t>((index * 100 + static_cast<uint64_t>(rate) / 2) /
                                static_cast<uint64_t>(rate));
}

// giflib's words for an error code (it has none for some, such as 0).
std::string gif_error_text(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "giflib error " + std::to_string(code);
}

}  // namespace

GifRecorder::GifRecorder(OutputFile::GiveUp give_up) : file_(give_up) {}

GifRecorder::~GifRecorder() {
    abandon();
}

int GifRecorder::write_bytes(GifFileType* gif, const uint8_t* data, int length) {
    auto* self = static_cast<GifRecorder*>(gif->UserData);
    return self->file_.write(data, static_cast<size_t>(length)) ? length : 0;
}

void GifRecorder::fail(const std::string& what) {
    if (!error_.empty()) return;
    // A failed write says why better than giflib's code for it.
    error_ = !file_.failure().empty() ? file_.failure()
                                      : "cannot write " + quote_text(file_.path()) + ": " + what;
}

bool GifRecorder::open(int32_t rate, std::string* error) {
    abandon();
    error_.clear();
    captures_ = 0;
    last_frames_ = 0;
    images_written_ = 0;
    has_pending_ = false;
    rate_ = rate <= 0 ? GIF_DEFAULT_RATE : std::min(rate, GIF_MAX_RATE);
    if (!file_.open(error)) return false;
    shown_ = std::make_unique<uint8_t[]>(FRAMEBUFFER_SIZE);
    pending_ = std::make_unique<uint8_t[]>(FRAMEBUFFER_SIZE);
    rows_ = std::make_unique<uint8_t[]>(FRAMEBUFFER_SIZE);

    int code = 0;
    gif_ = EGifOpen(this, write_bytes, &code);
    if (gif_ == nullptr) {
        *error = "cannot write " + quote_text(file_.path()) + ": " + gif_error_text(code);
        file_.abandon();
        return false;
    }
    EGifSetGifVersion(gif_, true);

    GifColorType colors[PALETTE_SIZE];
    palette_fill(colors);
    ColorMapObject* map = GifMakeMapObject(PALETTE_SIZE, colors);
    bool ok =
        map != nullptr && EGifPutScreenDesc(gif_, SCREEN_WIDTH, SCREEN_HEIGHT, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);

    // Loop for ever: the application extension browsers look for.
    static const char loop_name[] = "NETSCAPE2.0";
    static const uint8_t loop_forever[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif_, 11, loop_name) == GIF_OK &&
         EGifPutExtensionBlock(gif_, 3, loop_forever) == GIF_OK &&
         EGifPutExtensionTrailer(gif_) == GIF_OK;
    // Left in the file's buffer until the first image, so that opening never
    // waits on a reader that is slow to read.
    if (!ok) {
        fail(gif_error_text(gif_->Error));
        *error = error_;
        abandon();
        return false;
    }
    return true;
}

bool GifRecorder::on_frames(uint64_t frames_drawn) {
    // capture looks at the pixels only while the recording is going well.
    if (gif_ != nullptr && error_.empty()) framebuffer_copy_rows(rows_.get());
    return capture(rows_.get(), frames_drawn);
}

int GifRecorder::delay_until(uint64_t capture_index) const {
    const int64_t delay =
        capture_time_cs(capture_index, rate_) - capture_time_cs(pending_capture_, rate_);
    return static_cast<int>(std::min<int64_t>(delay, 65535));
}

bool GifRecorder::capture(const uint8_t* pixels, uint64_t frames) {
    const uint64_t index = captures_++;
    last_frames_ = frames;
    if (gif_ == nullptr || !error_.empty()) return error_.empty();

    if (index == 0) {
        // The first image is the whole screen, every pixel opaque.
        std::memcpy(shown_.get(), pixels, FRAMEBUFFER_SIZE);
        std::memcpy(pending_.get(), pixels, FRAMEBUFFER_SIZE);
        pending_rect_ = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
        pending_transparent_ = NO_TRANSPARENT;
        pending_capture_ = 0;
        has_pending_ = true;
        return true;
    }

    // Only the box around what differs from the picture shown is written;
    // unchanged pixels inside it become transparent, which compresses far
    // better than repeating them. The transparent index is one that no
    // changed pixel takes.
    const PictureRect r = changed_rect(pixels, shown_.get());
    // Nothing changed: the pending image simply stays longer.
    if (r.width == 0) return true;
    if (!write_pending(delay_until(index))) return false;
    const int transparent = unused_color(pixels, shown_.get(), r);
    take_change(pixels, shown_.get(), r, transparent, pending_.get());
    pending_rect_ = r;
    pending_transparent_ = transparent;
    pending_capture_ = index;
    has_pending_ = true;
    return true;
}

bool GifRecorder::write_pending(int delay_cs) {
    has_pending_ = false;
    GraphicsControlBlock gcb;
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = delay_cs;
    gcb.TransparentColor =
        pending_transparent_ == NO_TRANSPARENT ? NO_TRANSPARENT_COLOR : pending_transparent_;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&gcb, extension);
    const PictureRect& r = pending_rect_;
    bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
                  GIF_OK &&
              EGifPutImageDesc(gif_, r.left, r.top, r.width, r.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < r.height; ++y) {
        ok = EGifPutLine(gif_, pending_.get() + y * r.width, r.width) == GIF_OK;
    }
    // Out to the file now, so that a disk that is full says so at this
    // image, not at the end of the run.
    if (!ok || !file_.flush()) {
        fail(gif_error_text(gif_->Error));
        return false;
    }
    ++images_written_;
    return true;
}

bool GifRecorder::complete(const uint8_t* pixels, uint64_t frames, std::string* error) {
    if (gif_ == nullptr) {
        *error =
            error_.empty() ? "cannot write " + quote_text(file_.path()) + ": not open" : error_;
        return false;
    }
    if (captures_ == 0 || frames != last_frames_) capture(pixels, frames);
    if (error_.empty() && has_pending_) write_pending(GIF_FINAL_HOLD_CS);
    int code = 0;
    if (EGifCloseFile(gif_, &code) != GIF_OK) fail(gif_error_text(code));
    gif_ = nullptr;
    if (!file_.failure().empty()) fail("write failed");
    if (!error_.empty()) {
        file_.abandon();
        *error = error_;
        return false;
    }
    return file_.complete(error);
}

bool GifRecorder::commit(std::string* error) {
    return file_.commit(error);
}

void GifRecorder::abandon() {
    if (gif_ != nullptr) {
        int code = 0;
        EGifCloseFile(gif_, &code);
        gif_ = nullptr;
    }
    file_.abandon();
    has_pending_ = false;
}
