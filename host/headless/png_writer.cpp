/*
 * Converts a frame buffer of console colour indices into an 8-bit RGB PNG with libpng. Each of the
 * FrameRows rows is read from its 256 visible bytes, and each byte is masked and looked up in
 * ConsoleColorRgb. The three channels are then written as one PNG row.
 */
#include "host/headless/png_writer.h"

#include <png.h>

#include <cstdio>
#include <vector>

#include "picture/colors.h"
#include "picture/renderer.h"

bool WriteFramePng(const std::string& path, const u8* frame, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        *error = path + ": cannot create the PNG file";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng jumps back to this setjmp on any later error, including one inside png_write_row or
    // png_write_end, so this branch also cleans up after failures further down.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        *error = path + ": cannot write the PNG file";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 256, FrameRows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<u8> row(256 * 3);
    for (int r = 0; r < FrameRows; ++r) {
        const u8* src = frame + r * FrameRowBytes + 8;
        for (int x = 0; x < 256; ++x) {
            // The mask keeps any byte within 0-63, so 0x4F reads as entry 0x0F.
            const ConsoleColor& c = ConsoleColorRgb[src[x] & 63];
            row[x * 3] = c.Red;
            row[x * 3 + 1] = c.Green;
            row[x * 3 + 2] = c.Blue;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered write errors may only appear at flush or close, so both results are checked, and a
    // failed flush is not lost when the close succeeds.
    bool ok = std::fflush(f) == 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) *error = path + ": cannot write the PNG file";
    return ok;
}
