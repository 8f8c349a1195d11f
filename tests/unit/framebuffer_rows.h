// The framebuffer row after row, as the tests look at it.
#pragma once

#include <stdint.h>

#include <vector>

#include "raster/framebuffer.h"

inline std::vector<uint8_t> framebuffer_rows() {
    std::vector<uint8_t> rows(FRAMEBUFFER_SIZE);
    framebuffer_copy_rows(rows.data());
    return rows;
}
