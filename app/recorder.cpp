#include "app/recorder.h"

#include <cctype>

#include "app/gif_recorder.h"
#include "app/quote.h"
#include "app/video_encoder.h"
#include "app/video_recorder.h"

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
    VideoFormat video = VideoFormat::mp4;
    if (ext == "mp4") {
        *format = RecordingFormat::mp4;
    } else if (ext == "webm") {
        *format = RecordingFormat::webm;
        video = VideoFormat::webm;
    } else {
        *error =
            "--record writes FILE.gif, FILE.mp4 or FILE.webm (a name without an extension "
            "is a GIF), not " +
            quote_text(path);
        return false;
    }
    std::string why;
    if (!video_format_available(video, &why)) {
        *error = "--record " + quote_text(path) + ": " + why;
        return false;
    }
    return true;
}

std::unique_ptr<Recorder> make_recorder(RecordingFormat format, OutputFile::GiveUp give_up) {
    switch (format) {
        case RecordingFormat::mp4:
            return std::make_unique<VideoRecorder>(VideoFormat::mp4, give_up);
        case RecordingFormat::webm:
            return std::make_unique<VideoRecorder>(VideoFormat::webm, give_up);
        case RecordingFormat::gif: break;
    }
    return std::make_unique<GifRecorder>(give_up);
}
