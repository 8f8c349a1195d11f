// libFuzzer target: arbitrary int16 end points, the fast rasterizer on a
// store path the input picks (of those this processor has; 8 bytes of end
// points, a colour, a path) against the literal line rule, and no store
// outside the picture: address sanitizer reports any store beyond the
// framebuffer's array (and any read the AVX2 path's write-back makes there),
// the comparison any wrong or missing pixel inside it.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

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

    const RasterPath path = RASTER_PATHS[(size > 9 ? data[9] : 0) % std::size(RASTER_PATHS)];
    if (!raster_use_path(path)) raster_use_path(RasterPath::scalar);

    framebuffer_clear(0);
    std::memset(expected, 0, sizeof expected);
    line_rule::store_line(expected, v[0], v[1], v[2], v[3], color);
    framebuffer_line(v[0], v[1], v[2], v[3], color);
    framebuffer_copy_rows(drawn);
    if (std::memcmp(drawn, expected, sizeof expected) != 0) std::abort();
    return 0;
}
