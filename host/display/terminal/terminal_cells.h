// The picture as terminal cells, and the bytes that bring a terminal from
// the cells it shows to new ones: only the cells that differ are written,
// reached by cursor moves, with their colours set only where they change.
#pragma once

#include <stdint.h>

#include <string>

struct ChafaTermInfo;

// One cell: its symbol and its ink and background colour, as chafa's canvas
// gives them (chafa_canvas_get_raw_colors_at: 0xRRGGBB in 24-bit colour, a
// palette index otherwise). A symbol of 0 is a cell whose content is not
// known, which always differs.
struct TerminalCell {
    uint32_t symbol;
    int32_t fg;
    int32_t bg;
    bool operator==(const TerminalCell&) const = default;
};

// How a cell's colours are written.
enum class CellColours {
    direct,      // 24-bit colour
    palette256,  // the 256-colour palette
    palette16,   // the 16 basic colours
};

// Where the cells sit on the terminal: the first column and row (from 0) and
// how many there are across and down.
struct CellGrid {
    int left;
    int top;
    int cols;
    int rows;
};

// Appends to out what turns the terminal's cells `shown` into `now` (both
// grid.cols x grid.rows, row after row) and makes shown equal to now. Each
// write starts from the terminal's default colours and ends by resetting
// them; nothing at all is appended when no cell differs.
void append_cell_changes(std::string& out, const ChafaTermInfo* info, CellColours colours,
                         const CellGrid& grid, const TerminalCell* now, TerminalCell* shown);
