// Turning the 640 x 480 picture into text for a terminal, with chafa, fitted
// to the terminal. In symbols, the picture is scaled cell by cell, chafa
// picks the symbol and colours of each cell whose pixels changed since the
// last redraw, and the result is the bytes that place the cursor at and
// paint the cells that now differ, and no others. In sixel or kitty pixels,
// chafa draws the whole picture as one image each time.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "host/display/terminal/terminal_cell_pixels.h"
#include "host/display/terminal/terminal_cells.h"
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
// Fewer changed cells than this are rendered on the calling thread alone:
// about 2 ms of chafa's work, below which starting its workers costs more
// CPU than they save.
constexpr int TERMINAL_THREADED_CELLS = 512;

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

    // Renders the picture (FRAMEBUFFER_SIZE colour indices) into output(),
    // ready for one write: in symbols, what changes the cells the last
    // renders wrote into this picture's (nothing when none differ); in
    // pixels, the whole picture. With clear_first, clearing the screen comes
    // first, and in symbols every cell is written.
    void render(const uint8_t* pixels, bool clear_first = false);
    const std::string& output() const { return out_; }

    // In symbols, the picture's cells as the last render left them
    // (area().cols x area().rows, row after row); empty in pixels.
    const std::vector<TerminalCell>& cells() const { return cells_; }

private:
    void render_cells(const uint8_t* pixels, bool everything);
    void render_pixels(const uint8_t* pixels);
    // A canvas the changed cells are rendered on, side by side.
    struct Mosaic {
        ChafaCanvas* canvas = nullptr;
        int cols = 0;
        int rows = 0;
        uint64_t used = 0;
    };
    void size_cells();
    Mosaic& mosaic_for(int cells);
    TerminalCell black_cell();
    void drop_canvases();

    TerminalMode mode_;
    int threads_ = 1;  // chafa's threads for large renders
    ChafaTermInfo* term_info_ = nullptr;
    ChafaCanvas* canvas_ = nullptr;  // in pixels: the whole picture
    PictureArea area_ = {0, 0, 0, 0};
    bool sized_ = false;  // resize has been called
    int cell_width_ = 0;
    int cell_height_ = 0;
    std::unique_ptr<uint8_t[]> rgb_;  // in pixels: the picture chafa is given
    std::string out_;

    // In symbols.
    CellPixels cell_pixels_;
    std::unique_ptr<uint8_t[]> last_;  // the picture last rendered
    bool have_last_ = false;
    std::vector<TerminalCell> cells_;        // the picture's cells
    std::vector<TerminalCell> shown_cells_;  // the cells the terminal has been sent
    std::vector<uint8_t> changed_;           // 1 for each cell whose pixels changed
    std::vector<int32_t> changed_list_;      // those cells, in order
    std::vector<uint8_t> cell_rgb_;          // the changed cells' pixels, one after another
    Mosaic mosaics_[4];
    uint64_t mosaic_clock_ = 0;
    std::vector<uint8_t> mosaic_rgb_;  // what a mosaic is given
    TerminalCell black_ = {};          // what a black cell becomes (symbol 0: not known yet)
};
