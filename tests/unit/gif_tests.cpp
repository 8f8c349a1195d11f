// The GIF recording: the recorder against synthetic pictures, then the
// program itself, decoded with giflib and with Python's PIL. (How a recording
// that cannot be written fails is outputs_test.py's, with every other
// output's failures.)
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/palette.h"
#include "program/gif_recorder.h"
#include "raster/framebuffer.h"
#include "tests/unit/argv.h"
#include "tests/unit/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Picture = std::vector<uint8_t>;

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.left << "," << r.top << " " << r.width << "x" << r.height << ")";
}

// One decoded image: where it was stored, how long it shows, and the whole
// picture once it is drawn over the ones before.
struct Image {
    Rect rect;
    int delay_cs = 0;
    int transparent = -1;
    int disposal = 0;
    Picture stored;  // the image's own pixels, rect.width * rect.height
    Picture canvas;  // the composed picture after this image
};

struct Decoded {
    int width = 0, height = 0;
    bool loops = false;
    bool palette_ok = false;
    std::vector<Image> images;
};

// Reads a GIF with giflib and composes its images the way a viewer does.
Decoded decode_gif(const std::string& path) {
    Decoded d;
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    if (gif == nullptr) {
        ADD_FAILURE() << "giflib cannot open " << path << ": " << GifErrorString(code);
        return d;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "giflib cannot read " << path << ": " << GifErrorString(gif->Error);
        DGifCloseFile(gif, &code);
        return d;
    }
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    const ColorMapObject* map = gif->SColorMap;
    d.palette_ok = map != nullptr && map->ColorCount == PALETTE_SIZE;
    for (int i = 0; d.palette_ok && i < PALETTE_SIZE; ++i) {
        d.palette_ok = map->Colors[i].Red == palette_rgb[i].r &&
                       map->Colors[i].Green == palette_rgb[i].g &&
                       map->Colors[i].Blue == palette_rgb[i].b;
    }
    // Blocks before the first image are kept with it.
    const ExtensionBlock* blocks =
        gif->ImageCount > 0 ? gif->SavedImages[0].ExtensionBlocks : nullptr;
    const int block_count = gif->ImageCount > 0 ? gif->SavedImages[0].ExtensionBlockCount : 0;
    for (int b = 0; b + 1 < block_count; ++b) {
        const ExtensionBlock& e = blocks[b];
        const ExtensionBlock& next = blocks[b + 1];
        if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 &&
            std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0 && next.ByteCount == 3 &&
            next.Bytes[0] == 1 && next.Bytes[1] == 0 && next.Bytes[2] == 0) {
            d.loops = true;
        }
    }
    Picture canvas(static_cast<size_t>(d.width) * d.height, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        Image im;
        im.rect = {s.ImageDesc.Left, s.ImageDesc.Top, s.ImageDesc.Width, s.ImageDesc.Height};
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
            im.delay_cs = gcb.DelayTime;
            im.transparent = gcb.TransparentColor;
            im.disposal = gcb.DisposalMode;
        }
        im.stored.assign(s.RasterBits, s.RasterBits + im.rect.width * im.rect.height);
        for (int y = 0; y < im.rect.height; ++y) {
            for (int x = 0; x < im.rect.width; ++x) {
                const uint8_t v = im.stored[static_cast<size_t>(y) * im.rect.width + x];
                if (v != im.transparent) {
                    canvas[static_cast<size_t>(im.rect.top + y) * d.width + im.rect.left + x] = v;
                }
            }
        }
        im.canvas = canvas;
        d.images.push_back(std::move(im));
    }
    DGifCloseFile(gif, &code);
    return d;
}

// The bounding box of the pixels that differ ({} when none do).
Rect changed_box(const Picture& a, const Picture& b) {
    int left = SCREEN_WIDTH, right = -1, top = -1, bottom = -1;
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        for (int x = 0; x < SCREEN_WIDTH; ++x) {
            const size_t i = static_cast<size_t>(y) * SCREEN_WIDTH + x;
            if (a[i] == b[i]) continue;
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    if (top < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

// A PNG as RGB bytes.
std::vector<uint8_t> read_png_rgb(const std::string& path) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return {};
    }
    return rgb;
}

std::vector<uint8_t> to_rgb(const Picture& p) {
    std::vector<uint8_t> rgb;
    rgb.reserve(p.size() * 3);
    for (uint8_t v : p) {
        rgb.push_back(palette_rgb[v].r);
        rgb.push_back(palette_rgb[v].g);
        rgb.push_back(palette_rgb[v].b);
    }
    return rgb;
}

// A fresh directory for one test's files.

// ---------------------------------------------------------------------------
// The recorder on its own.

class RecorderTest : public ::testing::Test {
protected:
    RecorderTest() : picture(FRAMEBUFFER_SIZE, 0) {}
    void set(int x, int y, uint8_t c) { picture[static_cast<size_t>(y) * SCREEN_WIDTH + x] = c; }
    void capture() { recorder.capture(picture.data(), ++frames); }
    Decoded finish() {
        std::string error;
        EXPECT_TRUE(recorder.complete(picture.data(), frames, &error) && recorder.commit(&error))
            << error;
        return decode_gif(path);
    }

    TempDir dir;
    std::string path = dir.file("r.gif");
    GifRecorder recorder;
    Picture picture;
    uint64_t frames = 0;
};

// Each image's rectangle is exactly the box around what changed, whatever
// the change: single pixels at the corners, far-apart pixels, a pixel put
// back to its old colour, a pixel of colour 15 (the usual transparent index).
TEST_F(RecorderTest, EachImageIsTheBoxOfWhatChanged) {
    std::string error;
    ASSERT_TRUE(recorder.open(path, 50, &error)) << error;
    set(5, 5, 4);
    std::vector<Picture> pictures;
    const auto step = [&] {
        capture();
        pictures.push_back(picture);
    };
    step();  // first image: the whole screen
    set(0, 0, 2);
    step();
    set(639, 479, 14);
    step();
    set(100, 7, 1);
    set(3, 400, 1);
    step();
    set(0, 0, 0);  // back as it was at first, but changed since the last image
    step();
    set(320, 240, 15);
    set(321, 240, 4);
    step();
    for (int x = 0; x < SCREEN_WIDTH; ++x) set(x, 200, static_cast<uint8_t>(x % 16));
    set(5, 5, 0);  // so that colour 0 is among the changes too
    step();
    const Decoded d = finish();
    EXPECT_EQ(d.width, SCREEN_WIDTH);
    EXPECT_EQ(d.height, SCREEN_HEIGHT);
    EXPECT_TRUE(d.palette_ok);
    EXPECT_TRUE(d.loops);
    ASSERT_EQ(d.images.size(), pictures.size());
    EXPECT_EQ(d.images[0].rect, (Rect{0, 0, SCREEN_WIDTH, SCREEN_HEIGHT}));
    for (size_t i = 0; i < d.images.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(d.images[i].canvas, pictures[i]);
        EXPECT_EQ(d.images[i].disposal, DISPOSE_DO_NOT);
        if (i > 0) {
            EXPECT_EQ(d.images[i].rect, changed_box(pictures[i - 1], pictures[i]));
        }
    }
    // The last change uses all 16 colours: no index is free for transparency.
    EXPECT_EQ(d.images.back().transparent, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(d.images[3].rect, (Rect{3, 7, 98, 394}));
}

// Captures that change nothing add no image: the one before shows longer.
// The last image holds for a while before the loop starts again.
TEST_F(RecorderTest, UnchangedCapturesLengthenTheImageBefore) {
    std::string error;
    ASSERT_TRUE(recorder.open(path, 50, &error)) << error;
    capture();
    capture();  // same
    capture();  // same
    set(10, 10, 4);
    capture();
    set(11, 10, 4);
    capture();
    capture();  // same
    const Decoded d = finish();
    ASSERT_EQ(d.images.size(), 3u);
    EXPECT_EQ(d.images[0].delay_cs, 6);
    EXPECT_EQ(d.images[1].delay_cs, 2);
    EXPECT_EQ(d.images[2].delay_cs, GIF_FINAL_HOLD_CS);
    EXPECT_EQ(recorder.images_written(), 3);
}

// finish adds the picture the run ended with unless it was the last captured.
TEST_F(RecorderTest, FinishAddsTheFinalPictureOnlyWhenNew) {
    std::string error;
    ASSERT_TRUE(recorder.open(path, 50, &error)) << error;
    capture();
    set(1, 1, 4);
    capture();
    set(2, 2, 4);  // drawn after the last capture, but the frame count is the same
    EXPECT_TRUE(recorder.complete(picture.data(), frames, &error) && recorder.commit(&error))
        << error;
    EXPECT_EQ(decode_gif(path).images.size(), 2u);

    ASSERT_TRUE(recorder.open(path, 50, &error)) << error;
    frames = 0;
    capture();
    set(3, 3, 4);
    ++frames;  // one more frame was drawn
    EXPECT_TRUE(recorder.complete(picture.data(), frames, &error) && recorder.commit(&error))
        << error;
    const Decoded d = decode_gif(path);
    ASSERT_EQ(d.images.size(), 2u);
    EXPECT_EQ(d.images.back().canvas, picture);
}

// Delays follow the rate, keeping time on average when it does not divide
// 100; rates GIF viewers do not honour are slowed to 50 a second.
TEST_F(RecorderTest, DelaysFollowTheRate) {
    struct Case {
        int32_t rate;
        std::vector<int> delays;  // all but the final hold
    };
    const Case cases[] = {
        {50, {2, 2, 2, 2, 2, 2}}, {30, {3, 4, 3, 3, 4, 3}},   {1, {100, 100, 100, 100, 100, 100}},
        {60, {2, 2, 2, 2, 2, 2}}, {1000, {2, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("rate " + std::to_string(c.rate));
        std::string error;
        ASSERT_TRUE(recorder.open(path, c.rate, &error)) << error;
        frames = 0;
        picture.assign(FRAMEBUFFER_SIZE, 0);
        for (int i = 0; i <= static_cast<int>(c.delays.size()); ++i) {
            set(i, 0, static_cast<uint8_t>(1 + i % 14));
            capture();
        }
        const Decoded d = finish();
        ASSERT_EQ(d.images.size(), c.delays.size() + 1);
        for (size_t i = 0; i < c.delays.size(); ++i)
            EXPECT_EQ(d.images[i].delay_cs, c.delays[i]) << i;
    }
}

// An abandoned recording (the run was interrupted) leaves nothing behind.
TEST_F(RecorderTest, AbandonLeavesNoFile) {
    std::string error;
    ASSERT_TRUE(recorder.open(path, 50, &error)) << error;
    capture();
    set(1, 1, 4);
    capture();
    recorder.abandon();
    EXPECT_TRUE(dir.entries().empty());
}

// ---------------------------------------------------------------------------
// The program.

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

// Runs quadweb with `args` to its end.
Result run_quadweb(const std::vector<std::string>& args) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fd[1], STDERR_FILENO);
        close(pipe_fd[0]);
        close(pipe_fd[1]);
        Argv argv(QUADWEB_BINARY, args);
        execv(QUADWEB_BINARY, argv.argv());
        _exit(127);
    }
    close(pipe_fd[1]);
    Result r;
    char buf[4096];
    for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;)
        r.err.append(buf, static_cast<size_t>(n));
    close(pipe_fd[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    return r;
}

// A headless recording decodes with giflib, has an image for every K frames
// plus the final picture, plays at the asked rate, and each image is the
// picture after that many frames, stored as the box of what changed. Its last
// image is the --save picture of the same run.
TEST(RecordRun, ImagesAreThePicturesEveryKFrames) {
    struct Case {
        int frames, every, fps;
        int delay_cs;
    };
    const Case cases[] = {
        {1000, 30, 0, 2},  // 1000 is not a multiple of 30: the end is an extra image
        {40, 20, 25, 4},   // a multiple: no extra image; played at --fps
        {0, 20, 0, 0},     // nothing drawn: one black image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("frames " + std::to_string(c.frames) + " every " + std::to_string(c.every));
        TempDir dir;
        std::vector<std::string> args = {"--headless",
                                         "--seed",
                                         "7",
                                         "--frames",
                                         std::to_string(c.frames),
                                         "--record",
                                         dir.file("w.gif"),
                                         "--record-every",
                                         std::to_string(c.every),
                                         "--save",
                                         dir.file("w.png")};
        if (c.fps > 0) {
            args.push_back("--fps");
            args.push_back(std::to_string(c.fps));
        }
        Result r = run_quadweb(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Decoded d = decode_gif(dir.file("w.gif"));
        const int captures = c.frames == 0 ? 1 : (c.frames - 1) / c.every + 2;
        ASSERT_EQ(static_cast<int>(d.images.size()), captures);
        EXPECT_TRUE(d.loops);
        EXPECT_TRUE(d.palette_ok);
        EXPECT_EQ(to_rgb(d.images.back().canvas), read_png_rgb(dir.file("w.png")));
        EXPECT_EQ(d.images[0].canvas, Picture(FRAMEBUFFER_SIZE, 0));
        EXPECT_EQ(d.images.back().delay_cs, GIF_FINAL_HOLD_CS);
        for (size_t i = 1; i < d.images.size(); ++i) {
            EXPECT_EQ(d.images[i - 1].delay_cs, c.delay_cs);
            EXPECT_EQ(d.images[i].rect, changed_box(d.images[i - 1].canvas, d.images[i].canvas))
                << i;
        }
        // Spot checks: image i is the --save picture of a run of i * K frames.
        for (size_t i : {size_t{1}, d.images.size() / 2, d.images.size() - 2}) {
            if (d.images.size() < 3 || i == 0) continue;
            const std::string png = dir.file("at.png");
            ASSERT_EQ(run_quadweb({"--headless", "--seed", "7", "--frames",
                                   std::to_string(i * c.every), "--save", png})
                          .status,
                      0);
            EXPECT_EQ(to_rgb(d.images[i].canvas), read_png_rgb(png)) << "image " << i;
        }
    }
}

// An independent decoder agrees: Python's PIL reads the same number of
// images and delays, loops, and composes the last one into the --save picture.
TEST(RecordRun, PilDecodesIt) {
    TempDir dir;
    Result r =
        run_quadweb({"--headless", "--seed", "1", "--frames", "500", "--record", dir.file("w.gif"),
                     "--record-every", "25", "--save", dir.file("w.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "durations = []\n"
        "for i in range(im.n_frames):\n"
        "    im.seek(i)\n"
        "    durations.append(im.info['duration'])\n"
        "same = im.convert('RGB').tobytes() == Image.open(sys.argv[2]).convert('RGB').tobytes()\n"
        "print(im.n_frames, im.info.get('loop'), ','.join(map(str, durations)), same)\n";
    std::ofstream(dir.file("check.py")) << script;
    const std::string command = std::string(QUADWEB_PYTHON) + " " + dir.file("check.py") + " " +
                                dir.file("w.gif") + " " + dir.file("w.png") + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << out;
    // Frames 0, 25, ..., 475 and the end at 500: 21 images, 20 ms apart.
    std::string durations;
    for (int i = 0; i < 20; ++i) durations += "20,";
    EXPECT_EQ(out, "21 0 " + durations + std::to_string(GIF_FINAL_HOLD_CS * 10) + " True\n");
}

}  // namespace
