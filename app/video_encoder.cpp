#include "app/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <errno.h>
#include <stdio.h>

#include <cmath>
#include <mutex>
#include <new>

#include "app/quote.h"
#include "core/palette.h"
#include "core/screen.h"

namespace {

constexpr int IO_BUFFER_SIZE = 64 * 1024;
// The MP4's picture is the screen doubled in both directions.
constexpr int MP4_SCALE = 2;
// A key frame every so many seconds: where a player can start, and where a
// fragment of a streamed MP4 ends.
constexpr int KEY_FRAME_SECONDS = 5;
// H.264's quality: at 23 (with the preset below) 99.9 % of the pixels of a
// long run decode nearest their own colour, at about 6 times the GIF's size
// (docs/video.md).
constexpr char MP4_CRF[] = "23";
// Threads each encoder is given: x264 is 4.4 times as fast on 8 as on one
// (more only add memory); libvpx gains little from more than 4 on a picture
// 640 pixels wide.
constexpr int MP4_THREADS = 8;
// Frames x264 looks ahead to share out the bits (the preset's 20 by
// default): each is a picture of about 4 MB it keeps, and 10 take 15 % less
// memory at the same speed, with 99.88 % of the pixels their own colour
// still (docs/video.md).
constexpr int MP4_LOOKAHEAD_FRAMES = 10;
constexpr int WEBM_THREADS = 4;

struct FormatInfo {
    const char* muxer;
    const char* encoder;
    const char* name;  // for messages
};

const FormatInfo& info(VideoFormat format) {
    static const FormatInfo mp4 = {"mp4", "libx264", "MP4 (H.264)"};
    static const FormatInfo webm = {"webm", "libvpx-vp9", "WebM (VP9)"};
    return format == VideoFormat::mp4 ? mp4 : webm;
}

// The palette in the video's own terms: BT.709 limited-range Y, Cb, Cr for
// the MP4; the same colours as RGB for the WebM.
struct VideoPalette {
    uint8_t y[PALETTE_SIZE], cb[PALETTE_SIZE], cr[PALETTE_SIZE];
};

VideoPalette bt709_palette() {
    VideoPalette p = {};
    for (int i = 0; i < PALETTE_SIZE; ++i) {
        const double r = palette_rgb[i].r, g = palette_rgb[i].g, b = palette_rgb[i].b;
        const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;  // 0 to 255
        p.y[i] = static_cast<uint8_t>(std::lround(16 + 219 * luma / 255));
        p.cb[i] = static_cast<uint8_t>(std::lround(128 + 224 * (b - luma) / (1.8556 * 255)));
        p.cr[i] = static_cast<uint8_t>(std::lround(128 + 224 * (r - luma) / (1.5748 * 255)));
    }
    return p;
}

std::string av_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
using AvioBytes = const uint8_t*;
#else
using AvioBytes = uint8_t*;
#endif

// The muxer's output: the OutputFile, which may be moved about in when it
// is a file (a stream goes one way).
int write_out(void* opaque, AvioBytes data, int size) {
    auto* file = static_cast<OutputFile*>(opaque);
    return file->write(data, static_cast<size_t>(size)) ? size : AVERROR(EIO);
}

int64_t seek_out(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<OutputFile*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return file->size();
    const int64_t at = file->seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : at;
}

// What the muxer reads back of its own file (+faststart moves the index
// from the end to the front).
struct ReadBack {
    OutputFile* file;
    int64_t position;
};

int read_back(void* opaque, uint8_t* data, int size) {
    auto* r = static_cast<ReadBack*>(opaque);
    const int64_t n = r->file->read_at(data, static_cast<size_t>(size), r->position);
    if (n < 0) return AVERROR(EIO);
    if (n == 0) return AVERROR_EOF;
    r->position += n;
    return static_cast<int>(n);
}

int64_t seek_back(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<ReadBack*>(opaque);
    const int64_t size = r->file->size();
    if ((whence & AVSEEK_SIZE) != 0) return size;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: r->position = offset; break;
        case SEEK_CUR: r->position += offset; break;
        case SEEK_END: r->position = size + offset; break;
        default: return AVERROR(EINVAL);
    }
    return r->position;
}

// The muxer opens nothing but its own file again, to read it.
int open_read_back(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**) {
    if ((flags & AVIO_FLAG_WRITE) != 0) return AVERROR(EPERM);
    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE));
    auto* r = new (std::nothrow) ReadBack{static_cast<OutputFile*>(s->opaque), 0};
    *pb = buffer != nullptr && r != nullptr
              ? avio_alloc_context(buffer, IO_BUFFER_SIZE, 0, r, read_back, nullptr, seek_back)
              : nullptr;
    if (*pb == nullptr) {
        av_free(buffer);
        delete r;
        return AVERROR(ENOMEM);
    }
    return 0;
}

int close_read_back(AVFormatContext*, AVIOContext* pb) {
    delete static_cast<ReadBack*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    return 0;
}

// The libraries' own messages go nowhere: every failure is reported as one
// line of the program's.
void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

struct VideoEncoderState {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    VideoPalette palette = {};
};

bool video_format_available(VideoFormat format, std::string* error) {
    quiet_libraries();
    const FormatInfo& f = info(format);
    if (av_guess_format(f.muxer, nullptr, nullptr) == nullptr) {
        *error =
            std::string("this FFmpeg cannot write ") + f.name + ": it has no " + f.muxer + " muxer";
        return false;
    }
    if (avcodec_find_encoder_by_name(f.encoder) == nullptr) {
        *error = std::string("this FFmpeg cannot write ") + f.name + ": it has no " + f.encoder +
                 " encoder";
        return false;
    }
    return true;
}

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder() {
    close();
}

namespace {

// The encoder set up for the format, on `threads` threads of its own (as
// many as speed it up: more only take memory).
AVCodecContext* open_codec(VideoFormat format, int32_t rate, int threads, bool global_header,
                           int* code) {
    const AVCodec* codec = avcodec_find_encoder_by_name(info(format).encoder);
    AVCodecContext* c = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (c == nullptr) {
        *code = AVERROR(ENOMEM);
        return nullptr;
    }
    c->time_base = AVRational{1, rate};
    c->framerate = AVRational{rate, 1};
    c->gop_size = KEY_FRAME_SECONDS * rate;
    c->thread_count = threads;
    c->sample_aspect_ratio = AVRational{1, 1};
    if (format == VideoFormat::mp4) {
        c->width = SCREEN_WIDTH * MP4_SCALE;
        c->height = SCREEN_HEIGHT * MP4_SCALE;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->color_range = AVCOL_RANGE_MPEG;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set(c->priv_data, "crf", MP4_CRF, 0);
        // Of x264's presets the fastest that keeps 99.8 % of the pixels
        // of a long run their own colour at CRF 23 (veryfast: 99.7 %, at
        // medium's size but three times as fast; docs/video.md).
        av_opt_set(c->priv_data, "preset", "faster", 0);
        av_opt_set_int(c->priv_data, "rc-lookahead", MP4_LOOKAHEAD_FRAMES, 0);
    } else {
        c->width = SCREEN_WIDTH;
        c->height = SCREEN_HEIGHT;
        c->pix_fmt = AV_PIX_FMT_GBRP;
        c->color_range = AVCOL_RANGE_JPEG;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_IEC61966_2_1;
        c->colorspace = AVCOL_SPC_RGB;
        av_opt_set_int(c->priv_data, "lossless", 1, 0);
        // libvpx's realtime mode overruns its own buffer on lossless frames
        // this large (libvpx 1.12); the good mode's fastest speed does not.
        // Without look-ahead the encoder keeps no frames back.
        av_opt_set_int(c->priv_data, "row-mt", 1, 0);
        av_opt_set(c->priv_data, "deadline", "good", 0);
        av_opt_set_int(c->priv_data, "cpu-used", 5, 0);
        av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
    }
    if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    *code = avcodec_open2(c, nullptr, nullptr);
    if (*code < 0) avcodec_free_context(&c);
    return c;
}

}  // namespace

bool VideoEncoder::open(VideoFormat format, OutputFile* file, int32_t rate, bool one_thread,
                        std::string* error) {
    close();
    quiet_libraries();
    format_ = format;
    rate_ = rate;
    one_thread_ = one_thread;
    file_ = file;
    pts_ = 0;
    const FormatInfo& f = info(format);
    const auto failed = [&](const std::string& why) {
        *error = write_failure(why);
        close();
        return false;
    };
    state_ = new (std::nothrow) VideoEncoderState;
    if (state_ == nullptr) return failed(av_text(AVERROR(ENOMEM)));
    state_->palette = bt709_palette();
    int code = avformat_alloc_output_context2(&state_->format, nullptr, f.muxer, nullptr);
    if (code < 0) return failed(av_text(code));
    AVFormatContext* fmt = state_->format;
    const bool global_header = (fmt->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    // Where no thread can be started, the encoder works on the caller's.
    const int threads = one_thread ? 1 : format == VideoFormat::mp4 ? MP4_THREADS : WEBM_THREADS;
    state_->codec = open_codec(format, rate, threads, global_header, &code);
    if (state_->codec == nullptr && threads > 1) {
        one_thread_ = true;
        state_->codec = open_codec(format, rate, 1, global_header, &code);
    }
    if (state_->codec == nullptr) return failed(std::string(f.encoder) + ": " + av_text(code));
    AVCodecContext* c = state_->codec;

    state_->stream = avformat_new_stream(fmt, nullptr);
    if (state_->stream == nullptr) return failed(av_text(AVERROR(ENOMEM)));
    state_->stream->time_base = c->time_base;
    state_->stream->avg_frame_rate = c->framerate;
    code = avcodec_parameters_from_context(state_->stream->codecpar, c);
    if (code < 0) return failed(av_text(code));

    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE));
    const bool stream = file->direct();
    fmt->pb = buffer != nullptr ? avio_alloc_context(buffer, IO_BUFFER_SIZE, 1, file, nullptr,
                                                     write_out, stream ? nullptr : seek_out)
                                : nullptr;
    if (fmt->pb == nullptr) {
        av_free(buffer);
        return failed(av_text(AVERROR(ENOMEM)));
    }
    fmt->pb->seekable = stream ? 0 : AVIO_SEEKABLE_NORMAL;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->opaque = file;
    fmt->io_open = open_read_back;
    fmt->io_close2 = close_read_back;

    AVDictionary* options = nullptr;
    if (format == VideoFormat::mp4) {
        // A stream cannot be gone back over: fragments, each complete, one
        // at each key frame and at least every second, so that a reader
        // gets the video as it goes and a stream cut short keeps all but
        // its last second.
        av_dict_set(&options, "movflags",
                    stream ? "frag_keyframe+empty_moov+default_base_moof" : "+faststart", 0);
        if (stream) av_dict_set(&options, "frag_duration", "1000000", 0);
    }
    code = avformat_write_header(fmt, &options);
    av_dict_free(&options);
    if (code < 0) return failed(av_text(code));

    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
    if (state_->frame == nullptr || state_->packet == nullptr) {
        return failed(av_text(AVERROR(ENOMEM)));
    }
    state_->frame->format = c->pix_fmt;
    state_->frame->width = c->width;
    state_->frame->height = c->height;
    state_->frame->color_range = c->color_range;
    state_->frame->color_primaries = c->color_primaries;
    state_->frame->color_trc = c->color_trc;
    state_->frame->colorspace = c->colorspace;
    code = av_frame_get_buffer(state_->frame, 0);
    if (code < 0) return failed(av_text(code));
    return true;
}

void VideoEncoder::convert(const uint8_t* pixels) {
    AVFrame* f = state_->frame;
    const VideoPalette& p = state_->palette;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        const uint8_t* row = pixels + y * SCREEN_WIDTH;
        if (format_ == VideoFormat::mp4) {
            // Each pixel a 2 x 2 block of luma and exactly one chroma sample.
            uint8_t* y0 = f->data[0] + static_cast<ptrdiff_t>(2 * y) * f->linesize[0];
            uint8_t* y1 = y0 + f->linesize[0];
            uint8_t* cb = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
            uint8_t* cr = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                const int i = row[x] & (PALETTE_SIZE - 1);
                y0[2 * x] = y0[2 * x + 1] = y1[2 * x] = y1[2 * x + 1] = p.y[i];
                cb[x] = p.cb[i];
                cr[x] = p.cr[i];
            }
        } else {
            // Planes G, B, R.
            uint8_t* g = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            uint8_t* b = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
            uint8_t* r = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
            for (int x = 0; x < SCREEN_WIDTH; ++x) {
                const Rgb& c = palette_rgb[row[x] & (PALETTE_SIZE - 1)];
                g[x] = c.g;
                b[x] = c.b;
                r[x] = c.r;
            }
        }
    }
}

std::string VideoEncoder::write_failure(const std::string& why) const {
    if (!file_->failure().empty()) return file_->failure();
    return "cannot write " + quote_text(file_->path()) + ": " + why;
}

bool VideoEncoder::send(bool flushing, std::string* error) {
    AVCodecContext* c = state_->codec;
    int code = avcodec_send_frame(c, flushing ? nullptr : state_->frame);
    if (code < 0 && !flushing && pts_ == 1 && !one_thread_) {
        // libvpx starts its threads at the first frame: where they cannot be
        // had, the same encoder again on one thread (nothing was encoded).
        AVCodecContext* again =
            open_codec(format_, rate_, 1, (c->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, &code);
        if (again != nullptr) {
            avcodec_free_context(&state_->codec);
            state_->codec = c = again;
            one_thread_ = true;
            code = avcodec_send_frame(c, state_->frame);
        }
    }
    while (code >= 0) {
        code = avcodec_receive_packet(c, state_->packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) break;
        av_packet_rescale_ts(state_->packet, c->time_base, state_->stream->time_base);
        state_->packet->stream_index = state_->stream->index;
        code = av_interleaved_write_frame(state_->format, state_->packet);
    }
    *error = write_failure(av_text(code));
    return false;
}

bool VideoEncoder::encode(const uint8_t* pixels, int64_t repeat, std::string* error) {
    if (state_ == nullptr) {
        *error = "cannot write " + quote_text(file_->path()) + ": not open";
        return false;
    }
    const int code = av_frame_make_writable(state_->frame);
    if (code < 0) {
        *error = "cannot write " + quote_text(file_->path()) + ": " + av_text(code);
        return false;
    }
    convert(pixels);
    for (int64_t k = 0; k < repeat; ++k) {
        state_->frame->pts = pts_++;
        if (!send(false, error)) return false;
    }
    return true;
}

bool VideoEncoder::finish(std::string* error) {
    if (state_ == nullptr) {
        *error = "cannot write " + quote_text(file_->path()) + ": not open";
        return false;
    }
    if (!send(true, error)) return false;
    const int code = av_write_trailer(state_->format);
    avio_flush(state_->format->pb);
    if (code < 0 || !file_->failure().empty()) {
        *error = write_failure(av_text(code));
        return false;
    }
    return true;
}

void VideoEncoder::close() {
    if (state_ == nullptr) return;
    av_frame_free(&state_->frame);
    av_packet_free(&state_->packet);
    avcodec_free_context(&state_->codec);
    if (state_->format != nullptr) {
        if (state_->format->pb != nullptr) {
            av_freep(&state_->format->pb->buffer);
            avio_context_free(&state_->format->pb);
        }
        avformat_free_context(state_->format);
    }
    delete state_;
    state_ = nullptr;
}
