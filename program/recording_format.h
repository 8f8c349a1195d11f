// What a recording (--record NAME) is written as, chosen once by the name,
// as the options are read.
#pragma once

#include <string>

enum class RecordingFormat { gif, mp4, webm };

// The format `path` asks for, by its extension (in any case); false with a
// one-line reason for an extension no recorder writes, or a video format
// this program or this machine cannot write.
bool recording_format(const std::string& path, RecordingFormat* format, std::string* error);

// Whether this program can record `format`: false, with why not, for a
// video format its build or this machine's FFmpeg cannot write. Each program
// says (app/video/recorder_choice.cpp, win/recorder_choice.cpp).
bool recording_available(RecordingFormat format, std::string* why);
