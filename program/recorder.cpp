#include "program/recorder.h"

#include <cctype>

#include "program/gif_recorder.h"
#include "program/quote.h"
// A build with FFmpeg's libraries (the Linux program) records videos; one
// without them (the Windows program) only GIFs.
#ifdef QUADWEB_VIDEO
#include "app/video/video_encoder.h"
#include "app/video/video_recorder.h"
#endif

namespace {

// The extension of the name's last part, lower case, without the dot: ""
// for none (a leading dot, as in ".hidden", starts no extension).
std::string extension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string ext = base.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool recording_format(const std::string& path, RecordingFormat* format, std::string* error) {
    const std::string ext = extension(path);
    if (ext.empty() || ext == "gif") {
        // A name with no extension (/dev/stdout, a FIFO) records a GIF, as
        // --record always has.
        *format = RecordingFormat::gif;
        return true;
    }
    if (ext != "mp4" && ext != "webm") {
        *error =
            "--record writes FILE.gif, FILE.mp4 or FILE.webm (a name without an extension "
            "is a GIF), not " +
            quote_text(path);
        return false;
    }
    *format = ext == "mp4" ? RecordingFormat::mp4 : RecordingFormat::webm;
#ifdef QUADWEB_VIDEO
    std::string why;
    if (!video_format_available(ext == "mp4" ? VideoFormat::mp4 : VideoFormat::webm, &why)) {
        *error = "--record " + quote_text(path) + ": " + why;
        return false;
    }
    return true;
#else
    *error = "--record " + quote_text(path) + ": this build records no video, only FILE.gif";
    return false;
#endif
}

std::unique_ptr<Recorder> make_recorder(RecordingFormat format, OutputFile::GiveUp give_up) {
#ifdef QUADWEB_VIDEO
    if (format == RecordingFormat::mp4) {
        return std::make_unique<VideoRecorder>(VideoFormat::mp4, give_up);
    }
    if (format == RecordingFormat::webm) {
        return std::make_unique<VideoRecorder>(VideoFormat::webm, give_up);
    }
#else
    (void)format;
#endif
    return std::make_unique<GifRecorder>(give_up);
}
