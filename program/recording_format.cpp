// The recording format a name asks for, by its extension.
#include "program/recording_format.h"

#include "program/file_extension.h"
#include "program/quote.h"

bool recording_format(const std::string& path, RecordingFormat* format, std::string* error) {
    const std::string ext = file_extension(path);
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
