// The picture as a 640 x 480 PNG with the 16-colour palette.
#pragma once

#include <stdint.h>

#include <string>

#include "program/output_file.h"

// Writes FRAMEBUFFER_SIZE colour indices into an open file and completes it
// (OutputFile::complete); the caller commits it. On failure returns false
// with a one-line reason in *error, and the file is abandoned.
bool write_png(OutputFile& file, const uint8_t* pixels, std::string* error);
