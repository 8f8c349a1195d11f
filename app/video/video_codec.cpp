// The video module (quadweb-video.so): the picture as a video, through
// FFmpeg's libraries. Each image is the 16-colour picture (FRAMEBUFFER_SIZE
// colour indices), shown for a whole number of the video's frames.
//  - MP4: H.264 High (libx264), 4:2:0, CRF 23, BT.709 limited range, the
//    picture doubled (1280 x 960) by pixel replication so that each chroma
//    sample covers exactly one pixel of the picture and no colour bleeds
//    into its neighbour. The index (moov) goes first (+faststart) in a file,
//    and a stream (a pipe, a device) gets fragmented MP4, which needs no
//    going back.
//  - WebM: VP9 lossless in RGB (4:4:4 planes, G B R), the picture as it is:
//    every pixel exact.
// It only writes through the VideoSink it is given, and says nothing on
// stderr: the libraries' messages are kept from it (see below), and every
// failure is a reason the program puts in its one line.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

#include "app/video/video_module.h"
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

// The muxer's output: the sink, which may be moved about in when it is a
// file (a stream goes one way).
int write_out(void* opaque, AvioBytes data, int size) {
    auto* file = static_cast<VideoSink*>(opaque);
    return file->write(data, static_cast<size_t>(size)) ? size : AVERROR(EIO);
}

int64_t seek_out(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<VideoSink*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return file->size();
    const int64_t at = file->seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EIO) : at;
}

// What the muxer reads back of its own file (+faststart moves the index
// from the end to the front).
struct ReadBack {
    VideoSink* file;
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
    auto* r = new (std::nothrow) ReadBack{static_cast<VideoSink*>(s->opaque), 0};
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

// The libraries' messages never reach stderr, where the program says one
// line of its own for a failure. FFmpeg's (and what its wrappers pass on
// from libx264 and libvpx) come through av_log's callback, which keeps
// nothing but whether one said memory ran out. libx264 writes some of its
// own straight to stderr ("x264 [error]: malloc of size ... failed"), from
// its own threads too: stderr itself is replaced, while the module is
// loaded, by a stream that passes on everything but those lines.

// Set when a library said that memory ran out: the reason for a failure
// whose code says less ("Generic error in an external library").
std::atomic<bool> library_out_of_memory{false};

bool mentions_memory(const char* text, size_t size) {
    static const char* const words[] = {"malloc", "memory", "alloc"};
    for (const char* word : words) {
        const size_t n = strlen(word);
        for (size_t i = 0; i + n <= size; ++i) {
            if (strncasecmp(text + i, word, n) == 0) return true;
        }
    }
    return false;
}

void library_log(void*, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char line[256];
    const int n = vsnprintf(line, sizeof line, format, args);
    if (n > 0 && mentions_memory(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1))) {
        library_out_of_memory.store(true);
    }
}

// The start of a line a library writes to stderr by itself.
constexpr char LIBRARY_LINE_PREFIX[] = "x264 [";

// Whether this thread is in the middle of a library's line (its prefix and
// its text come in separate writes).
thread_local bool in_library_line = false;

ssize_t write_all(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The replacement stderr's writes: a library's line is dropped (kept only
// as whether it was about memory); everything else goes to descriptor 2 as
// it would have.
ssize_t filtered_write(void*, const char* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        const char* newline = static_cast<const char*>(memchr(data + at, '\n', size - at));
        const size_t end = newline != nullptr ? static_cast<size_t>(newline - data) + 1 : size;
        const size_t prefix = sizeof LIBRARY_LINE_PREFIX - 1;
        if (!in_library_line && end - at >= prefix &&
            memcmp(data + at, LIBRARY_LINE_PREFIX, prefix) == 0) {
            in_library_line = true;
        }
        if (in_library_line) {
            if (mentions_memory(data + at, end - at)) library_out_of_memory.store(true);
            if (newline != nullptr) in_library_line = false;
        } else if (write_all(data + at, end - at) < 0) {
            return at > 0 ? static_cast<ssize_t>(at) : -1;
        }
        at = end;
    }
    return static_cast<ssize_t>(size);
}

void quiet_libraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(library_log);
        cookie_io_functions_t io = {};
        io.write = filtered_write;
        FILE* filtered = fopencookie(nullptr, "w", io);
        if (filtered != nullptr) {
            setvbuf(filtered, nullptr, _IONBF, 0);
            fflush(stderr);
            stderr = filtered;
        }
    });
}

// The reason for a library's failure `code`: memory, where it or the
// library said so, else the library's own words.
std::string reason(int code) {
    if (code == AVERROR(ENOMEM) || library_out_of_memory.load()) return VIDEO_OUT_OF_MEMORY;
    return av_text(code);
}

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

struct FfmpegCodec final : VideoCodec {
    ~FfmpegCodec() override { close(); }

    bool open(VideoFormat format, VideoSink* sink, int32_t rate, bool one_thread,
              std::string* why) override;
    bool encode(const uint8_t* pixels, int64_t repeat, std::string* why) override;
    bool finish(std::string* why) override;
    bool one_thread() const override { return one_thread_; }

    bool send(bool flushing, std::string* why);
    void convert(const uint8_t* pixels);
    void close();

    AVFormatContext* format_context = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    VideoPalette palette = {};
    VideoFormat format_ = VideoFormat::mp4;
    int32_t rate_ = 0;
    bool one_thread_ = false;
    int64_t pts_ = 0;
};

bool FfmpegCodec::open(VideoFormat format, VideoSink* sink, int32_t rate, bool one_thread,
                       std::string* why) {
    close();
    library_out_of_memory.store(false);
    format_ = format;
    rate_ = rate;
    one_thread_ = one_thread;
    pts_ = 0;
    const FormatInfo& f = info(format);
    const auto failed = [&](const std::string& text) {
        *why = text;
        close();
        return false;
    };
    palette = bt709_palette();
    int code = avformat_alloc_output_context2(&format_context, nullptr, f.muxer, nullptr);
    if (code < 0) return failed(reason(code));
    AVFormatContext* fmt = format_context;
    const bool global_header = (fmt->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    // Where no thread can be started, the encoder works on the caller's.
    const int threads = one_thread ? 1 : format == VideoFormat::mp4 ? MP4_THREADS : WEBM_THREADS;
    codec = open_codec(format, rate, threads, global_header, &code);
    if (codec == nullptr && threads > 1) {
        one_thread_ = true;
        codec = open_codec(format, rate, 1, global_header, &code);
    }
    if (codec == nullptr) {
        return failed(code == AVERROR(ENOMEM) || library_out_of_memory.load()
                          ? VIDEO_OUT_OF_MEMORY
                          : std::string(f.encoder) + ": " + av_text(code));
    }
    AVCodecContext* c = codec;

    stream = avformat_new_stream(fmt, nullptr);
    if (stream == nullptr) return failed(VIDEO_OUT_OF_MEMORY);
    stream->time_base = c->time_base;
    stream->avg_frame_rate = c->framerate;
    code = avcodec_parameters_from_context(stream->codecpar, c);
    if (code < 0) return failed(reason(code));

    auto* buffer = static_cast<uint8_t*>(av_malloc(IO_BUFFER_SIZE));
    const bool direct = sink->direct();
    fmt->pb = buffer != nullptr ? avio_alloc_context(buffer, IO_BUFFER_SIZE, 1, sink, nullptr,
                                                     write_out, direct ? nullptr : seek_out)
                                : nullptr;
    if (fmt->pb == nullptr) {
        av_free(buffer);
        return failed(VIDEO_OUT_OF_MEMORY);
    }
    fmt->pb->seekable = direct ? 0 : AVIO_SEEKABLE_NORMAL;
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->opaque = sink;
    fmt->io_open = open_read_back;
    fmt->io_close2 = close_read_back;

    AVDictionary* options = nullptr;
    if (format == VideoFormat::mp4) {
        // A stream cannot be gone back over: fragments, each complete, one
        // at each key frame and at least every second, so that a reader
        // gets the video as it goes and a stream cut short keeps all but
        // its last second.
        av_dict_set(&options, "movflags",
                    direct ? "frag_keyframe+empty_moov+default_base_moof" : "+faststart", 0);
        if (direct) av_dict_set(&options, "frag_duration", "1000000", 0);
    }
    code = avformat_write_header(fmt, &options);
    av_dict_free(&options);
    if (code < 0) return failed(reason(code));

    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (frame == nullptr || packet == nullptr) return failed(VIDEO_OUT_OF_MEMORY);
    frame->format = c->pix_fmt;
    frame->width = c->width;
    frame->height = c->height;
    frame->color_range = c->color_range;
    frame->color_primaries = c->color_primaries;
    frame->color_trc = c->color_trc;
    frame->colorspace = c->colorspace;
    code = av_frame_get_buffer(frame, 0);
    if (code < 0) return failed(reason(code));
    return true;
}

void FfmpegCodec::convert(const uint8_t* pixels) {
    AVFrame* f = frame;
    const VideoPalette& p = palette;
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

bool FfmpegCodec::send(bool flushing, std::string* why) {
    AVCodecContext* c = codec;
    int code = avcodec_send_frame(c, flushing ? nullptr : frame);
    if (code < 0 && !flushing && pts_ == 1 && !one_thread_) {
        // libvpx starts its threads at the first frame: where they cannot be
        // had, the same encoder again on one thread (nothing was encoded).
        library_out_of_memory.store(false);
        AVCodecContext* again =
            open_codec(format_, rate_, 1, (c->flags & AV_CODEC_FLAG_GLOBAL_HEADER) != 0, &code);
        if (again != nullptr) {
            avcodec_free_context(&codec);
            codec = c = again;
            one_thread_ = true;
            code = avcodec_send_frame(c, frame);
        }
    }
    while (code >= 0) {
        code = avcodec_receive_packet(c, packet);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) break;
        av_packet_rescale_ts(packet, c->time_base, stream->time_base);
        packet->stream_index = stream->index;
        code = av_interleaved_write_frame(format_context, packet);
    }
    *why = reason(code);
    return false;
}

bool FfmpegCodec::encode(const uint8_t* pixels, int64_t repeat, std::string* why) {
    if (frame == nullptr) {
        *why = "not open";
        return false;
    }
    const int code = av_frame_make_writable(frame);
    if (code < 0) {
        *why = reason(code);
        return false;
    }
    convert(pixels);
    for (int64_t k = 0; k < repeat; ++k) {
        frame->pts = pts_++;
        if (!send(false, why)) return false;
    }
    return true;
}

bool FfmpegCodec::finish(std::string* why) {
    if (frame == nullptr) {
        *why = "not open";
        return false;
    }
    if (!send(true, why)) return false;
    const int code = av_write_trailer(format_context);
    avio_flush(format_context->pb);
    if (code < 0) {
        *why = reason(code);
        return false;
    }
    return true;
}

void FfmpegCodec::close() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format_context != nullptr) {
        if (format_context->pb != nullptr) {
            av_freep(&format_context->pb->buffer);
            avio_context_free(&format_context->pb);
        }
        avformat_free_context(format_context);
        format_context = nullptr;
    }
    stream = nullptr;
}

bool format_available(VideoFormat format, std::string* why) {
    quiet_libraries();
    const FormatInfo& f = info(format);
    if (av_guess_format(f.muxer, nullptr, nullptr) == nullptr) {
        *why =
            std::string("this FFmpeg cannot write ") + f.name + ": it has no " + f.muxer + " muxer";
        return false;
    }
    if (avcodec_find_encoder_by_name(f.encoder) == nullptr) {
        *why = std::string("this FFmpeg cannot write ") + f.name + ": it has no " + f.encoder +
               " encoder";
        return false;
    }
    return true;
}

VideoCodec* make_codec() {
    quiet_libraries();
    return new (std::nothrow) FfmpegCodec;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const VideoModule* quadweb_video_module() {
    static const VideoModule module = {VIDEO_MODULE_ABI, format_available, make_codec};
    return &module;
}
