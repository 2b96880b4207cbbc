/*
 * Encodes a QImage as PNG through libpng into a byte array in memory. encodeWithLibpng converts
 * the pixels and owns the libpng structures, writeImage makes the libpng calls that produce the
 * file, and onWrite collects the output. An error raised while writing jumps back to the setjmp in
 * writeImage, which returns false, and the caller then returns an empty array.
 */
#include "libpng_encoder.h"

#include <new>
#include <png.h>
#include <zlib.h>

namespace {

struct Output {
    QByteArray bytes;
};

// libpng must never return from its error handler; leaving through the jump buffer is the way.
[[noreturn]] void onError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Warnings are dropped; with no handler given, libpng would print them to stderr.
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, size_t length) {
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    bool full = false;
    try {
        output->bytes.append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (const std::bad_alloc&) {
        full = true;
    }
    if (full) // outside the handler: no C++ unwinding through libpng's C frames
        png_error(png, "out of memory for the encoded image");
}

void onFlush(png_structp) {}

// Everything libpng may leave by longjmp lives here; nothing in this frame has a destructor.
bool writeImage(png_structp png, png_infop info, const QImage& rows, int colorType, int level,
                int strategy, int filter) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(rows.width()), png_uint_32(rows.height()), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_write_info(png, info);
    // Qt pads RGB888 rows to a multiple of 4 bytes: 5 pixels fill 15 bytes of a 16-byte row.
    // Fetching rows one by one keeps the padding out of the image.
    for (int y = 0; y < rows.height(); ++y)
        png_write_row(png, rows.constScanLine(y));
    png_write_end(png, info);
    return true;
}

} // namespace

QByteArray encodeWithLibpng(const QImage& image, int level, int strategy, int filter) {
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    const QImage rows =
        image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (rows.isNull() || rows.size() != image.size())
        return {};

    Output output;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    // Holds the addresses of the two pointers, as png_destroy_write_struct wants them, and is set
    // up before info is checked, so png is released on that return too.
    struct Cleanup {
        png_structp* png;
        png_infop* info;
        ~Cleanup() { png_destroy_write_struct(png, info); }
    } cleanup{&png, &info};
    if (!info)
        return {};

    png_set_write_fn(png, &output, onWrite, onFlush);
    if (!writeImage(png, info, rows, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, level,
                    strategy, filter))
        return {};
    // A member of a local is not moved implicitly on return, hence the std::move.
    return std::move(output.bytes);
}
