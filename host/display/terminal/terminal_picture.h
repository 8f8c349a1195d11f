// Turning the 640 x 480 picture into text for a terminal, with chafa: the
// colour indices become palette RGB, chafa maps that onto the cells (or the
// sixel or kitty pixels) of a canvas fitted to the terminal, and the result is
// one block of bytes that homes the cursor and paints the picture.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "raster/framebuffer.h"

// The RGB picture: three bytes (red, green, blue) a pixel, row after row.
constexpr int32_t RGB_ROW_BYTES = int32_t{SCREEN_WIDTH} * 3;
constexpr int32_t RGB_PICTURE_BYTES = RGB_ROW_BYTES * SCREEN_HEIGHT;

// Writes the picture's colour indices (FRAMEBUFFER_SIZE of them) as palette
// RGB into rgb (RGB_PICTURE_BYTES).
void framebuffer_to_rgb(const uint8_t* pixels, uint8_t* rgb);

// How the picture reaches the terminal.
enum class TerminalMode {
    sixel,      // sixel pixels
    kitty,      // the kitty graphics protocol
    truecolor,  // symbols in 24-bit colour
    colors256,  // symbols in the 256-colour palette
    colors16,   // symbols in the 16 basic colours
};
const char* terminal_mode_name(TerminalMode mode);

// What a terminal described by its environment (TERM, COLORTERM, ...) can show
// best, by chafa's terminal database. sixel_reported: the terminal itself said
// it speaks sixel (in its device attributes).
TerminalMode detect_terminal_mode(char** envp, bool sixel_reported);

// Where the picture goes on a terminal of cols x rows cells, each cell
// cell_width x cell_height pixels (0 when the terminal does not tell): as
// large as fits with the picture's 4:3 shape, centred. Cells are taken to be
// twice as tall as wide when their size is unknown.
struct PictureArea {
    int left;  // first column, from 0
    int top;   // first row, from 0
    int cols;
    int rows;
};
PictureArea fit_picture(int cols, int rows, int cell_width, int cell_height);

// The most cells the picture is drawn on, however large the terminal (a pane
// can claim 30000 x 30000 cells): in symbols a cell shows at most 2 x 4 of
// the picture's pixels (a braille cell's dots), so 320 x 120 cells show every
// one; in pixels (sixel, kitty), as many cells as hold its 640 x 480 pixels
// once, at cell_width x cell_height pixels a cell.
struct CellLimit {
    int cols;
    int rows;
};
CellLimit picture_cell_limit(bool pixels, int cell_width, int cell_height);

// How many threads chafa renders with: enough that a redraw takes about as
// long as on one a core, without starting one a core for each of its steps.
constexpr int TERMINAL_RENDER_THREADS = 4;
// The threads chafa is given on a machine of `cores` cores: one (the calling
// thread, no pool) where no thread can be started.
int terminal_render_threads(int cores, bool threads_can_start);

struct ChafaCanvas;
struct ChafaTermInfo;

class TerminalPicture {
public:
    // envp: the environment that describes the terminal.
    TerminalPicture(char** envp, bool sixel_reported);
    ~TerminalPicture();
    TerminalPicture(const TerminalPicture&) = delete;
    TerminalPicture& operator=(const TerminalPicture&) = delete;

    TerminalMode mode() const { return mode_; }

    // Sizes the canvas for a terminal of cols x rows cells of the given pixel
    // size (see fit_picture). The canvas is kept until the size changes.
    void resize(int cols, int rows, int cell_width, int cell_height);
    const PictureArea& area() const { return area_; }

    // Renders the picture (FRAMEBUFFER_SIZE colour indices) into output():
    // cursor placement and the picture's cells, ready for one write; with
    // clear_first, clearing the screen comes first.
    void render(const uint8_t* pixels, bool clear_first = false);
    const std::string& output() const { return out_; }

    // What the last render gave chafa (RGB_PICTURE_BYTES), and chafa's canvas.
    const uint8_t* rgb() const { return rgb_.get(); }
    ChafaCanvas* canvas() const { return canvas_; }

private:
    TerminalMode mode_;
    ChafaTermInfo* term_info_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;
    PictureArea area_ = {0, 0, 0, 0};
    int cell_width_ = 0;
    int cell_height_ = 0;
    std::unique_ptr<uint8_t[]> rgb_;
    std::string out_;
};
