#include "host/display/terminal/terminal_picture.h"

#include <chafa.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/palette.h"

void framebuffer_to_rgb(const uint8_t* pixels, uint8_t* rgb) {
    for (int32_t i = 0; i < FRAMEBUFFER_SIZE; ++i) {
        const Rgb& c = palette_rgb[pixels[i] & 15];
        rgb[0] = c.r;
        rgb[1] = c.g;
        rgb[2] = c.b;
        rgb += 3;
    }
}

const char* terminal_mode_name(TerminalMode mode) {
    switch (mode) {
        case TerminalMode::sixel: return "sixel";
        case TerminalMode::kitty: return "kitty";
        case TerminalMode::truecolor: return "truecolor";
        case TerminalMode::colors256: return "256 colours";
        case TerminalMode::colors16: return "16 colours";
    }
    return "?";
}

namespace {

TerminalMode mode_of(const ChafaTermInfo* info, bool sixel_reported) {
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
        return TerminalMode::kitty;
    }
    if (sixel_reported || chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        return TerminalMode::sixel;
    }
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
        return TerminalMode::truecolor;
    }
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
        return TerminalMode::colors256;
    }
    return TerminalMode::colors16;
}

ChafaTermInfo* term_info_for(char** envp) {
    return chafa_term_db_detect(chafa_term_db_get_default(), envp);
}

// The size of a cell in pixels, when the terminal does not say.
constexpr int DEFAULT_CELL_WIDTH = 10;
constexpr int DEFAULT_CELL_HEIGHT = 20;

bool pixel_mode(TerminalMode m) {
    return m == TerminalMode::sixel || m == TerminalMode::kitty;
}

CellColours cell_colours(TerminalMode m) {
    if (m == TerminalMode::truecolor) return CellColours::direct;
    if (m == TerminalMode::colors256) return CellColours::palette256;
    return CellColours::palette16;
}

// Moves the cursor to a cell (0-based) with one short sequence.
void append_cursor_to(std::string& out, int row, int col) {
    char seq[32];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row + 1, col + 1);
    out.append(seq, static_cast<size_t>(n));
}

void* do_nothing(void*) {
    return nullptr;
}

// Whether this process can start a thread now. When it cannot (the user's
// process limit reached), chafa's thread pool would wait for ever for the
// workers it asked for.
bool thread_can_start() {
    pthread_t t;
    if (pthread_create(&t, nullptr, do_nothing, nullptr) != 0) return false;
    pthread_join(t, nullptr);
    return true;
}

}  // namespace

int terminal_render_threads(int cores, bool threads_can_start) {
    return threads_can_start ? std::clamp(cores, 1, TERMINAL_RENDER_THREADS) : 1;
}

TerminalMode detect_terminal_mode(char** envp, bool sixel_reported) {
    ChafaTermInfo* info = term_info_for(envp);
    const TerminalMode m = mode_of(info, sixel_reported);
    chafa_term_info_unref(info);
    return m;
}

PictureArea fit_picture(int cols, int rows, int cell_width, int cell_height) {
    if (cell_width <= 0 || cell_height <= 0) {
        cell_width = 1;
        cell_height = 2;
    }
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    // The largest height whose 4:3 width fits, then the width for it.
    const int64_t cw = cell_width;
    const int64_t ch = cell_height;
    int64_t h = std::min<int64_t>(rows, cols * cw * 3 / (4 * ch));
    h = std::max<int64_t>(h, 1);
    int64_t w = (h * ch * 4 + cw * 3 / 2) / (cw * 3);  // rounded
    w = std::clamp<int64_t>(w, 1, cols);
    PictureArea a;
    a.cols = static_cast<int>(w);
    a.rows = static_cast<int>(h);
    a.left = (cols - a.cols) / 2;
    a.top = (rows - a.rows) / 2;
    return a;
}

CellLimit picture_cell_limit(bool pixels, int cell_width, int cell_height) {
    if (!pixels) return {SCREEN_WIDTH / 2, SCREEN_HEIGHT / 4};
    cell_width = std::max(cell_width, 1);
    cell_height = std::max(cell_height, 1);
    return {(SCREEN_WIDTH + cell_width - 1) / cell_width,
            (SCREEN_HEIGHT + cell_height - 1) / cell_height};
}

TerminalPicture::TerminalPicture(char** envp, bool sixel_reported)
    : rgb_(new uint8_t[RGB_PICTURE_BYTES]()), last_(new uint8_t[FRAMEBUFFER_SIZE]()) {
    // chafa would start one thread a core for each step of each redraw: some
    // 250 threads a second, for no gain in time beyond a few. With one, it
    // starts none and renders on the calling thread.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    threads_ = terminal_render_threads(cores, thread_can_start());
    chafa_set_n_threads(threads_);
    term_info_ = term_info_for(envp);
    if (sixel_reported && !chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        // The terminal speaks sixel though its name does not say so (xterm
        // as a VT340): borrow the sequences of one whose name does.
        char term[] = "TERM=mlterm";
        char* sixel_env[] = {term, nullptr};
        ChafaTermInfo* sixel_info = term_info_for(sixel_env);
        chafa_term_info_supplement(term_info_, sixel_info);
        chafa_term_info_unref(sixel_info);
    }
    mode_ = mode_of(term_info_, sixel_reported);
    out_.reserve(1 << 16);
}

TerminalPicture::~TerminalPicture() {
    drop_canvases();
    chafa_term_info_unref(term_info_);
}

namespace {

// Where the picture goes on a terminal of cols x rows cells: fitted to the
// terminal, but on no more cells than it can use, centred in the whole
// terminal.
PictureArea place_picture(TerminalMode mode, int cols, int rows, int cell_width, int cell_height) {
    // Pixels that reach the bottom line may scroll the screen: keep it free.
    const bool pixels = pixel_mode(mode);
    const int usable_rows = pixels && rows > 1 ? rows - 1 : rows;
    const bool cells_known = cell_width > 0 && cell_height > 0;
    const CellLimit limit =
        picture_cell_limit(pixels, cells_known ? cell_width : DEFAULT_CELL_WIDTH,
                           cells_known ? cell_height : DEFAULT_CELL_HEIGHT);
    PictureArea a = fit_picture(std::min(cols, limit.cols), std::min(usable_rows, limit.rows),
                                cell_width, cell_height);
    a.left = (std::max(cols, 1) - a.cols) / 2;
    a.top = (std::max(usable_rows, 1) - a.rows) / 2;
    return a;
}

// How the canvas's cells become the terminal's: pixels or symbols, in which
// colours.
void set_canvas_mode(ChafaCanvasConfig* config, TerminalMode mode) {
    switch (mode) {
        case TerminalMode::sixel:
            chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
            break;
        case TerminalMode::kitty:
            chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_KITTY);
            break;
        case TerminalMode::truecolor:
            chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
            break;
        case TerminalMode::colors256:
            // The 240 colours above the first 16, which themes redefine.
            chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_INDEXED_240);
            break;
        case TerminalMode::colors16:
            chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_INDEXED_16);
            break;
    }
}

// Thin lines on black: blocks, box-drawing and braille shapes follow them
// best. Wide and ambiguous-width symbols would break the cell grid.
void set_line_symbols(ChafaCanvasConfig* config) {
    ChafaSymbolMap* symbols = chafa_symbol_map_new();
    chafa_symbol_map_add_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_BORDER |
                                              CHAFA_SYMBOL_TAG_BRAILLE | CHAFA_SYMBOL_TAG_SPACE));
    chafa_symbol_map_remove_by_tags(
        symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_BAD));
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_symbol_map_unref(symbols);
}

// A canvas of cols x rows cells, each cell_width x cell_height pixels (0:
// not known), for the mode.
ChafaCanvas* new_canvas(TerminalMode mode, int cols, int rows, int cell_width, int cell_height) {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cols, rows);
    if (cell_width > 0 && cell_height > 0) {
        chafa_canvas_config_set_cell_geometry(config, cell_width, cell_height);
    } else if (pixel_mode(mode)) {
        chafa_canvas_config_set_cell_geometry(config, DEFAULT_CELL_WIDTH, DEFAULT_CELL_HEIGHT);
    }
    set_canvas_mode(config, mode);
    set_line_symbols(config);
    chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
    chafa_canvas_config_set_work_factor(config, 0.2f);
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_ALL);
    chafa_canvas_config_set_bg_color(config, 0x000000);
    // What chafa makes of a cell must depend on that cell's pixels only
    // (only changed cells are rendered again): no stretching of the whole
    // picture's contrast, which it would do in 16 colours.
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
}

}  // namespace

void TerminalPicture::resize(int cols, int rows, int cell_width, int cell_height) {
    const PictureArea a = place_picture(mode_, cols, rows, cell_width, cell_height);
    if (sized_ && a.cols == area_.cols && a.rows == area_.rows && a.left == area_.left &&
        a.top == area_.top && cell_width == cell_width_ && cell_height == cell_height_) {
        return;
    }
    sized_ = true;
    area_ = a;
    cell_width_ = cell_width;
    cell_height_ = cell_height;
    drop_canvases();
    if (pixel_mode(mode_)) {
        canvas_ = new_canvas(mode_, a.cols, a.rows, cell_width, cell_height);
    } else {
        size_cells();
    }
}

// The tables of the picture's cells, for the area's size; nothing is known
// of the terminal's cells yet.
void TerminalPicture::size_cells() {
    const size_t cells = static_cast<size_t>(area_.cols) * area_.rows;
    cell_pixels_.resize(area_.cols, area_.rows);
    cells_.assign(cells, TerminalCell{});
    shown_cells_.assign(cells, TerminalCell{});
    changed_.assign(cells, 0);
    changed_list_.reserve(cells);
    // A mosaic of n cells has room for at most n + 7 (or n + a row).
    const size_t cell_bytes = CELL_PIXELS * CELL_PIXELS * 3;
    mosaic_rgb_.assign((cells + area_.cols + 8) * cell_bytes, 0);
    cell_rgb_.assign(cells * cell_bytes, 0);
    black_ = TerminalCell{};
    have_last_ = false;
}

namespace {

// A cell as chafa left it, with the colour its symbol does not show made
// the one it does: chafa leaves that colour to chance (it differs with the
// cells around), and a cell that looks the same must compare the same.
TerminalCell cell_at(ChafaCanvas* canvas, int x, int y) {
    TerminalCell c;
    c.symbol = chafa_canvas_get_char_at(canvas, x, y);
    chafa_canvas_get_raw_colors_at(canvas, x, y, &c.fg, &c.bg);
    if (c.symbol == ' ' || c.symbol == 0x2800) c.fg = c.bg;  // blank, blank braille
    if (c.symbol == 0x2588) c.bg = c.fg;                     // full block
    return c;
}

}  // namespace

// What chafa makes of a black cell, asked once for each size.
TerminalCell TerminalPicture::black_cell() {
    if (black_.symbol == 0) {
        Mosaic& m = mosaic_for(1);
        std::fill(mosaic_rgb_.begin(), mosaic_rgb_.end(), uint8_t{0});
        chafa_canvas_draw_all_pixels(m.canvas, CHAFA_PIXEL_RGB8, mosaic_rgb_.data(),
                                     m.cols * CELL_PIXELS, m.rows * CELL_PIXELS,
                                     m.cols * CELL_PIXELS * 3);
        black_ = cell_at(m.canvas, 0, 0);
    }
    return black_;
}

void TerminalPicture::drop_canvases() {
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
    canvas_ = nullptr;
    for (Mosaic& m : mosaics_) {
        if (m.canvas != nullptr) chafa_canvas_unref(m.canvas);
        m = Mosaic{};
    }
}

// A canvas that holds `cells` cells side by side: one row of them, a
// multiple of 8 wide, when they fit on one of the picture's rows, else rows
// as wide as the picture's. A few are kept, the least recently used
// replaced: between two redraws the count changes little.
TerminalPicture::Mosaic& TerminalPicture::mosaic_for(int cells) {
    const int cols = cells <= area_.cols ? std::min((cells + 7) / 8 * 8, area_.cols) : area_.cols;
    const int rows = (cells + cols - 1) / cols;
    ++mosaic_clock_;
    Mosaic* oldest = &mosaics_[0];
    for (Mosaic& m : mosaics_) {
        if (m.canvas != nullptr && m.cols == cols && m.rows == rows) {
            m.used = mosaic_clock_;
            return m;
        }
        if (m.used < oldest->used) oldest = &m;
    }
    if (oldest->canvas != nullptr) chafa_canvas_unref(oldest->canvas);
    *oldest =
        Mosaic{new_canvas(mode_, cols, rows, cell_width_, cell_height_), cols, rows, mosaic_clock_};
    return *oldest;
}

void TerminalPicture::render(const uint8_t* pixels, bool clear_first) {
    out_.clear();
    if (clear_first) out_ += "\x1b[2J";
    if (pixel_mode(mode_)) {
        render_pixels(pixels);
    } else if (!cells_.empty()) {
        render_cells(pixels, clear_first);
    }
}

void TerminalPicture::render_cells(const uint8_t* pixels, bool everything) {
    if (everything || !have_last_) {
        // The screen was cleared, or nothing is known yet: every cell anew.
        std::fill(changed_.begin(), changed_.end(), uint8_t{1});
        std::fill(shown_cells_.begin(), shown_cells_.end(), TerminalCell{});
    } else if (cell_pixels_.find_changed(pixels, last_.get(), changed_.data()) == 0) {
        return;
    }
    std::memcpy(last_.get(), pixels, FRAMEBUFFER_SIZE);
    have_last_ = true;
    changed_list_.clear();
    for (size_t i = 0; i < changed_.size(); ++i) {
        if (changed_[i] != 0) changed_list_.push_back(static_cast<int32_t>(i));
    }

    // The changed cells side by side on a mosaic, the rest of it black:
    // chafa renders only those. A cell all black is known without it.
    int count = 0;
    const size_t cell_bytes = CELL_PIXELS * CELL_PIXELS * 3;
    for (int32_t cell : changed_list_) {
        if (cell_pixels_.all_black(pixels, cell % area_.cols, cell / area_.cols)) {
            cells_[cell] = black_cell();
            continue;
        }
        uint8_t* spot = cell_rgb_.data() + count * cell_bytes;
        cell_pixels_.scale_cell(pixels, cell % area_.cols, cell / area_.cols, spot,
                                CELL_PIXELS * 3);
        if (std::all_of(spot, spot + cell_bytes, [](uint8_t b) { return b == 0; })) {
            cells_[cell] = black_cell();
        } else {
            changed_list_[count++] = cell;
        }
    }
    if (count > 0) {
        Mosaic& mosaic = mosaic_for(count);
        const int stride = mosaic.cols * CELL_PIXELS * 3;
        for (int i = 0; i < mosaic.cols * mosaic.rows; ++i) {
            uint8_t* spot = mosaic_rgb_.data() +
                            static_cast<size_t>(i / mosaic.cols) * CELL_PIXELS * stride +
                            static_cast<size_t>(i % mosaic.cols) * CELL_PIXELS * 3;
            for (int y = 0; y < CELL_PIXELS; ++y) {
                if (i < count) {
                    std::memcpy(spot + y * stride,
                                cell_rgb_.data() + i * cell_bytes + y * CELL_PIXELS * 3,
                                CELL_PIXELS * 3);
                } else {
                    std::memset(spot + y * stride, 0, CELL_PIXELS * 3);
                }
            }
        }
        // A thread pool's start costs more than it saves on a few cells.
        chafa_set_n_threads(count >= TERMINAL_THREADED_CELLS ? threads_ : 1);
        chafa_canvas_draw_all_pixels(mosaic.canvas, CHAFA_PIXEL_RGB8, mosaic_rgb_.data(),
                                     mosaic.cols * CELL_PIXELS, mosaic.rows * CELL_PIXELS, stride);
        for (int i = 0; i < count; ++i) {
            cells_[changed_list_[i]] = cell_at(mosaic.canvas, i % mosaic.cols, i / mosaic.cols);
        }
    }
    const CellGrid grid = {area_.left, area_.top, area_.cols, area_.rows};
    append_cell_changes(out_, term_info_, cell_colours(mode_), grid, cells_.data(),
                        shown_cells_.data());
}

void TerminalPicture::render_pixels(const uint8_t* pixels) {
    if (canvas_ == nullptr) return;
    chafa_set_n_threads(threads_);
    framebuffer_to_rgb(pixels, rgb_.get());
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.get(), SCREEN_WIDTH, SCREEN_HEIGHT,
                                 RGB_ROW_BYTES);
    GString* text = chafa_canvas_print(canvas_, term_info_);
    // Each redraw sends a new image: drop the ones sent before.
    if (mode_ == TerminalMode::kitty) out_ += "\x1b_Ga=d\x1b\\";
    append_cursor_to(out_, area_.top, area_.left);
    out_.append(text->str, text->len);
    out_ += "\x1b[0m";
    g_string_free(text, TRUE);
}
