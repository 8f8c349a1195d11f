#include "host/display/terminal/terminal_picture.h"

#include <chafa.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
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
    : rgb_(new uint8_t[RGB_PICTURE_BYTES]()) {
    // chafa would start one thread a core for each step of each redraw: some
    // 250 threads a second, for no gain in time beyond a few. With one, it
    // starts none and renders on the calling thread.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    chafa_set_n_threads(terminal_render_threads(cores, thread_can_start()));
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
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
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

// A canvas of the area's cells, each cell_width x cell_height pixels (0: not
// known), for the mode.
ChafaCanvas* new_canvas(TerminalMode mode, const PictureArea& a, int cell_width, int cell_height) {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, a.cols, a.rows);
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
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
}

}  // namespace

void TerminalPicture::resize(int cols, int rows, int cell_width, int cell_height) {
    const PictureArea a = place_picture(mode_, cols, rows, cell_width, cell_height);
    if (canvas_ != nullptr && a.cols == area_.cols && a.rows == area_.rows &&
        a.left == area_.left && a.top == area_.top && cell_width == cell_width_ &&
        cell_height == cell_height_) {
        return;
    }
    area_ = a;
    cell_width_ = cell_width;
    cell_height_ = cell_height;
    if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
    canvas_ = new_canvas(mode_, a, cell_width, cell_height);
}

void TerminalPicture::render(const uint8_t* pixels, bool clear_first) {
    out_.clear();
    if (clear_first) out_ += "\x1b[2J";
    if (canvas_ == nullptr) return;
    framebuffer_to_rgb(pixels, rgb_.get());
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb_.get(), SCREEN_WIDTH, SCREEN_HEIGHT,
                                 RGB_ROW_BYTES);
    GString* text = chafa_canvas_print(canvas_, term_info_);
    if (pixel_mode(mode_)) {
        // Each redraw sends a new image: drop the ones sent before.
        if (mode_ == TerminalMode::kitty) out_ += "\x1b_Ga=d\x1b\\";
        append_cursor_to(out_, area_.top, area_.left);
        out_.append(text->str, text->len);
    } else {
        // Rows come separated by line breaks; each is placed by the cursor
        // instead, so the picture can sit anywhere and nothing scrolls.
        const char* p = text->str;
        const char* end = text->str + text->len;
        int row = 0;
        while (p < end) {
            const char* nl = std::find(p, end, '\n');
            append_cursor_to(out_, area_.top + row, area_.left);
            out_.append(p, static_cast<size_t>(nl - p));
            ++row;
            p = nl == end ? end : nl + 1;
        }
    }
    out_ += "\x1b[0m";
    g_string_free(text, TRUE);
}
