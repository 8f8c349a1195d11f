#include "core/line_walk.h"

namespace {

// Pixel i of a line along its major axis (0 = first end point) has taken
// floor((2*dmin*i + dmaj) / (2*dmaj)) minor steps: the error rule in closed
// form. All bounds below come from inverting that formula.
using wide = int64_t;

wide ceil_div(wide a, wide b) {  // a >= 0, b > 0
    return (a + b - 1) / b;
}
wide max_of(wide a, wide b) {
    return a > b ? a : b;
}
wide min_of(wide a, wide b) {
    return a < b ? a : b;
}

// Narrows the major-index range [*lo, *hi] to the pixels whose minor offset
// (number of minor steps taken) lies in [mlo, mhi].
void limit_minor(wide dmaj, wide dmin, wide mlo, wide mhi, wide* lo, wide* hi) {
    // Offsets are >= 0 and <= dmin, so only bounds inside that range bind;
    // bounds outside it never do (and dmin > 0 whenever one binds).
    if (mlo > 0) *lo = max_of(*lo, ceil_div(2 * dmaj * mlo - dmaj, 2 * dmin));
    if (mhi < dmin) *hi = min_of(*hi, ceil_div(2 * dmaj * (mhi + 1) - dmaj, 2 * dmin) - 1);
}

}  // namespace

bool clip_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, LineWalk* walk) {
    const LineFromTop l = line_from_top(x1, y1, x2, y2);
    x1 = l.x1;
    y1 = l.y1;
    x2 = l.x2;
    y2 = l.y2;
    const int16_t sx = l.sx;
    const wide max_x = SCREEN_WIDTH - 1;
    const wide max_y = SCREEN_HEIGHT - 1;

    // Nothing of the line's bounding box on the screen: nothing to draw.
    if ((x1 < 0 && x2 < 0) || (x1 > max_x && x2 > max_x) || y2 < 0 || y1 > max_y) return false;

    const bool x_major = l.x_major;
    const wide dmaj = l.dmaj;
    const wide dmin = l.dmin;

    // Range of the major index over which the line's x lies on the screen,
    // and over which its y does.
    wide lo = 0;
    wide hi = dmaj;
    // x offset from x1 (in the direction sx) must lie in [xlo, xhi].
    const wide xlo = sx > 0 ? -wide{x1} : wide{x1} - max_x;
    const wide xhi = sx > 0 ? max_x - x1 : wide{x1};
    const wide ylo = -wide{y1};
    const wide yhi = max_y - y1;
    if (x_major) {
        lo = max_of(lo, xlo);
        hi = min_of(hi, xhi);
        limit_minor(dmaj, dmin, ylo, yhi, &lo, &hi);
    } else {
        lo = max_of(lo, ylo);
        hi = min_of(hi, yhi);
        limit_minor(dmaj, dmin, xlo, xhi, &lo, &hi);
    }
    if (lo > hi) return false;

    // Minor steps taken before pixel lo, and the error tested after it.
    const wide minor = dmaj == 0 ? 0 : (2 * dmin * lo + dmaj) / (2 * dmaj);
    const wide error = 2 * dmin * (lo + 1) - dmaj - 2 * dmaj * minor;
    const wide along_x = x_major ? lo : minor;
    const wide along_y = x_major ? minor : lo;

    walk->x = static_cast<int16_t>(x1 + sx * along_x);
    walk->y = static_cast<int16_t>(y1 + along_y);
    walk->count = static_cast<int16_t>(hi - lo + 1);
    walk->sx = sx;
    walk->x_major = x_major ? 1 : 0;
    walk->error = static_cast<int32_t>(error);
    walk->inc_straight = static_cast<int32_t>(2 * dmin);
    walk->inc_diagonal = static_cast<int32_t>(2 * (dmin - dmaj));
    return true;
}
