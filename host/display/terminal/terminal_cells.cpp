/*
 * Walks the grid row by row, compares each new cell with the one shown, and appends escape
 * sequences and symbols for those that differ. Two pieces of state keep the output short: the
 * cursor's column on the current row and the pen, the colours last set. Both mirror what the
 * terminal does on receiving the bytes, so the bytes must reach it complete and in order.
 */
#include "host/display/terminal/terminal_cells.h"

#include <chafa.h>

#include <cstdio>

namespace {

// g_unichar_to_utf8 writes at most six bytes and no terminating zero, so the length it returns is
// used.
void append_utf8(std::string& out, uint32_t c) {
    char buf[8];
    const int n = g_unichar_to_utf8(c, buf);
    out.append(buf, static_cast<size_t>(n));
}

void append_cursor_to(std::string& out, int row, int col) {
    char seq[32];
    // Terminals count rows and columns from 1: row 0, column 4 becomes 1;5.
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row + 1, col + 1);
    out.append(seq, static_cast<size_t>(n));
}

void append_cursor_right(std::string& out, int cells) {
    char seq[32];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%dC", cells);
    out.append(seq, static_cast<size_t>(n));
}

// A colour chafa left transparent (it never does on an opaque picture)
// shows as black.
int32_t opaque(int32_t c, CellColours colours) {
    if (c >= 0) return c;
    // Entry 16 is the black corner of the 256-colour cube, which terminals' themes seldom alter,
    // unlike entry 0. In 24-bit colour 0 is black itself, and of the 16 colours it is the black
    // one.
    return colours == CellColours::palette256 ? 16 : 0;
}

// The pen: the colours the terminal writes with now (-1: its defaults).
struct Pen {
    // opaque never gives -1, so the first cell written sets both colours.
    int32_t fg = -1;
    int32_t bg = -1;
};

void append_colours(std::string& out, const ChafaTermInfo* info, CellColours colours, Pen& pen,
                    int32_t fg, int32_t bg) {
    const bool new_fg = fg != pen.fg;
    const bool new_bg = bg != pen.bg;
    // A run of cells in the same colours costs only its symbols.
    if (!new_fg && !new_bg) return;
    gchar seq[CHAFA_TERM_SEQ_LENGTH_MAX * 2];
    gchar* end = seq;
    switch (colours) {
        case CellColours::direct:
            if (new_fg && new_bg) {
                // Splits 0xRRGGBB into bytes: 0xFF8000 gives 255, 128 and 0.
                end = chafa_term_info_emit_set_color_fgbg_direct(
                    info, seq, fg >> 16 & 0xFF, fg >> 8 & 0xFF, fg & 0xFF, bg >> 16 & 0xFF,
                    bg >> 8 & 0xFF, bg & 0xFF);
            } else if (new_fg) {
                end = chafa_term_info_emit_set_color_fg_direct(info, seq, fg >> 16 & 0xFF,
                                                               fg >> 8 & 0xFF, fg & 0xFF);
            } else {
                end = chafa_term_info_emit_set_color_bg_direct(info, seq, bg >> 16 & 0xFF,
                                                               bg >> 8 & 0xFF, bg & 0xFF);
            }
            break;
        case CellColours::palette256:
            // Palette indices go to chafa as they are, with no splitting into channels.
            if (new_fg && new_bg) {
                end = chafa_term_info_emit_set_color_fgbg_256(info, seq, fg, bg);
            } else if (new_fg) {
                end = chafa_term_info_emit_set_color_fg_256(info, seq, fg);
            } else {
                end = chafa_term_info_emit_set_color_bg_256(info, seq, bg);
            }
            break;
        case CellColours::palette16:
            if (new_fg && new_bg) {
                end = chafa_term_info_emit_set_color_fgbg_16(info, seq, fg, bg);
            } else if (new_fg) {
                end = chafa_term_info_emit_set_color_fg_16(info, seq, fg);
            } else {
                end = chafa_term_info_emit_set_color_bg_16(info, seq, bg);
            }
            break;
    }
    // chafa's emit functions return the position after the last byte and add no terminating zero,
    // so the length comes from the pointers.
    out.append(seq, static_cast<size_t>(end - seq));
    pen.fg = fg;
    pen.bg = bg;
}

}  // namespace

void append_cell_changes(std::string& out, const ChafaTermInfo* info, CellColours colours,
                         const CellGrid& grid, const TerminalCell* now, TerminalCell* shown) {
    // Starts afresh on every call, which holds because the previous output ended by resetting the
    // colours.
    Pen pen;
    bool wrote = false;
    for (int y = 0; y < grid.rows; ++y) {
        // The column the cursor is at on this row, -1 when not on it.
        int cursor = -1;
        for (int x = 0; x < grid.cols; ++x) {
            const size_t i = static_cast<size_t>(y) * grid.cols + x;
            if (now[i] == shown[i]) continue;
            // The first changed cell of a row is reached by an absolute move, later ones by a step
            // over the unchanged cells between. After writing column 3 the cursor is at 4; if
            // column 7 is next, it moves 3 to the right, and if column 4 is next, not at all.
            if (cursor < 0) {
                append_cursor_to(out, grid.top + y, grid.left + x);
            } else if (cursor < x) {
                append_cursor_right(out, x - cursor);
            }
            append_colours(out, info, colours, pen, opaque(now[i].fg, colours),
                           opaque(now[i].bg, colours));
            append_utf8(out, now[i].symbol);
            // The cell is stored as chafa gave it, without opaque's substitution, so that the next
            // comparison is like with like. It is recorded before the bytes are sent: if they are
            // lost, the caller must mark the cells unknown to have them written again.
            shown[i] = now[i];
            wrote = true;
            // After the row's last cell the cursor may wait at the screen's
            // edge to wrap: place it anew for the next row.
            cursor = x + 1;
        }
    }
    // Sent only after a cell was written, so an unchanged picture leaves out untouched and the
    // caller can skip the write.
    if (wrote) out += "\x1b[0m";
}
