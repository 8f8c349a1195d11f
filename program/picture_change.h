// How one picture differs from the one before it, in the steps a GIF
// recording takes: where the pixels changed, a colour no changed pixel takes,
// and the changed area with unchanged pixels marked. Pictures are
// SCREEN_WIDTH x SCREEN_HEIGHT colour indices, row after row.
#pragma once

#include <stdint.h>

struct PictureRect {
    int left;
    int top;
    int width;  // 0 when nothing changed
    int height;
};

// The smallest rectangle holding every pixel where `now` differs from `was`.
PictureRect changed_rect(const uint8_t* now, const uint8_t* was);

// A colour (0..15) that no pixel changed inside `r` takes, the highest such;
// -1 when every colour is taken.
int unused_color(const uint8_t* now, const uint8_t* was, const PictureRect& r);

// Writes the pixels of `r` from `now`, row after row, into out (r.width *
// r.height bytes), each unchanged pixel as `unchanged` (when it is >= 0), and
// brings `was` up to date inside `r`.
void take_change(const uint8_t* now, uint8_t* was, const PictureRect& r, int unchanged,
                 uint8_t* out);
