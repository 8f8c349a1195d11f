// The picture as a 640 x 480 PNG with the 16-colour palette.
#pragma once

#include <stdint.h>

#include <string>

#include "app/atomic_file.h"

// Writes FRAMEBUFFER_SIZE colour indices into an open file and commits it (all
// or nothing). On failure returns false with a one-line reason in *error.
bool write_png(AtomicFile& file, const uint8_t* pixels, std::string* error);
