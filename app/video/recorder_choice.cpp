// The Linux program's recorders: an animated GIF, or an MP4 or WebM video
// through FFmpeg's libraries.
#include "app/video/video_encoder.h"
#include "app/video/video_recorder.h"
#include "program/gif_recorder.h"
#include "program/recorder.h"

namespace {

VideoFormat video_format(RecordingFormat format) {
    return format == RecordingFormat::mp4 ? VideoFormat::mp4 : VideoFormat::webm;
}

}  // namespace

bool recording_available(RecordingFormat format, std::string* why) {
    return format == RecordingFormat::gif || video_format_available(video_format(format), why);
}

std::unique_ptr<Recorder> make_recorder(RecordingFormat format, OutputFile::GiveUp give_up) {
    if (format == RecordingFormat::gif) return std::make_unique<GifRecorder>(give_up);
    return std::make_unique<VideoRecorder>(video_format(format), give_up);
}
