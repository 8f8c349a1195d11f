// The picture's pixels under each terminal cell. chafa picks a cell's symbol
// and colours from 8 x 8 pixels; here the 640 x 480 picture is scaled to 8 x
// 8 pixels a cell one cell at a time (each pixel the area-weighted mean of
// the picture's pixels it covers), so that only the cells whose pixels
// changed need to be scaled and given to chafa again.
#pragma once

#include <stdint.h>

#include <vector>

// chafa's pixels a cell, across and down (CHAFA_SYMBOL_WIDTH_PIXELS).
constexpr int CELL_PIXELS = 8;

class CellPixels {
public:
    // For a picture drawn on cols x rows cells.
    void resize(int cols, int rows);

    // Sets changed[cell] (cols x rows, row after row) to 1 for each cell any
    // of whose picture pixels differ between now and before (FRAMEBUFFER_SIZE
    // colour indices each, row after row), else 0. Returns how many changed.
    int find_changed(const uint8_t* now, const uint8_t* before, uint8_t* changed) const;

    // Whether every picture pixel under cell (cx, cy) is colour 0, black:
    // then so are all its scaled pixels, with no scaling.
    bool all_black(const uint8_t* pixels, int cx, int cy) const;

    // Writes cell (cx, cy)'s 8 x 8 pixels of the picture `pixels` as RGB,
    // three bytes a pixel, into out, whose rows are stride bytes apart.
    void scale_cell(const uint8_t* pixels, int cx, int cy, uint8_t* out, int stride) const;

private:
    // One picture pixel's share of a scaled pixel.
    struct Tap {
        int16_t source;  // the picture's column (or row)
        int16_t weight;
    };
    // The taps of each scaled column (or row), [first[i], first[i + 1]).
    struct Axis {
        std::vector<Tap> taps;
        std::vector<int32_t> first;
        int32_t total = 1;  // the sum of one scaled pixel's weights
        void build(int source, int scaled);
    };
    Axis across_;
    Axis down_;
    int cols_ = 0;
    int rows_ = 0;
};
