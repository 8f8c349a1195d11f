#include "program/png_file.h"

#include <png.h>

#include "core/palette.h"
#include "program/quote.h"
#include "raster/framebuffer.h"

namespace {

// libpng reports errors through longjmp; keep the message for the caller.
void on_png_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// The encoded bytes go into the output file; a failed write ends the
// encoding at once.
void on_png_write(png_structp png, png_bytep data, size_t length) {
    auto* file = static_cast<OutputFile*>(png_get_io_ptr(png));
    if (!file->write(data, length)) png_error(png, "write failed");
}

void on_png_flush(png_structp) {}

// Encodes the picture into an open stream. Kept apart from write_png so that
// nothing with a destructor lives across the setjmp.
bool encode(OutputFile* out, const uint8_t* pixels, std::string* error) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    if (png == nullptr) {
        *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (error->empty()) *error = "out of memory";
        return false;
    }
    png_set_write_fn(png, out, on_png_write, on_png_flush);
    png_set_IHDR(png, info, SCREEN_WIDTH, SCREEN_HEIGHT, 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colors[PALETTE_SIZE];
    palette_fill(colors);
    png_set_PLTE(png, info, colors, PALETTE_SIZE);
    png_write_info(png, info);
    png_set_packing(png);  // one index a byte in, two a byte in the file
    for (int y = 0; y < SCREEN_HEIGHT; ++y) {
        png_write_row(png, pixels + y * SCREEN_WIDTH);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png(OutputFile& file, const uint8_t* pixels, std::string* error) {
    std::string reason;
    if (!encode(&file, pixels, &reason)) {
        // A failed write says why better than libpng's message for it.
        *error = !file.failure().empty()
                     ? file.failure()
                     : "cannot write " + quote_text(file.path()) + ": " + reason;
        file.abandon();
        return false;
    }
    return file.complete(error);
}
