// The recording format a name asks for, by its extension.
#include "program/recording_format.h"

#include <cctype>

#include "program/quote.h"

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
    std::string why;
    if (!recording_available(*format, &why)) {
        *error = "--record " + quote_text(path) + ": " + why;
        return false;
    }
    return true;
}
