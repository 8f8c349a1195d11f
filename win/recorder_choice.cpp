// The Windows program's recorder: an animated GIF (it is built without
// FFmpeg's libraries, so it records no video).
#include "program/gif_recorder.h"
#include "program/recorder.h"

bool recording_available(RecordingFormat format, std::string* why) {
    if (format == RecordingFormat::gif) return true;
    *why = "this build records no video, only FILE.gif";
    return false;
}

std::unique_ptr<Recorder> make_recorder(RecordingFormat, OutputFile::GiveUp give_up) {
    return std::make_unique<GifRecorder>(give_up);
}
