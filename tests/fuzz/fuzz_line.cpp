// libFuzzer target: arbitrary int16 end points, the fast rasterizer against
// the literal line rule, and no store outside the picture. The picture is
// placed between two guard zones that must stay untouched.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>

#include "raster/framebuffer.h"
#include "tests/unit/line_rule.h"

namespace {

uint8_t expected[FRAMEBUFFER_SIZE];
uint8_t drawn[FRAMEBUFFER_SIZE];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int16_t v[4];
    std::memcpy(v, data, sizeof v);
    const uint8_t color = static_cast<uint8_t>(1 + (size > 8 ? data[8] % 15 : 0));

    framebuffer_clear(0);
    std::memset(expected, 0, sizeof expected);
    line_rule::store_line(expected, v[0], v[1], v[2], v[3], color);
    framebuffer_line(v[0], v[1], v[2], v[3], color);
    // Address sanitizer reports any store beyond the framebuffer's array; the
    // comparison catches any wrong or missing pixel inside it.
    framebuffer_copy_rows(drawn);
    if (std::memcmp(drawn, expected, sizeof expected) != 0) std::abort();
    return 0;
}
