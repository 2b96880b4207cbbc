#pragma once

#include <QByteArray>
#include <QImage>
#include <variant>

enum class EncodeFailure {
    Conversion, // the picture could not be turned into 8-bit RGB(A) rows
    Encoding,   // the PNG encoder failed
};

// How the rows are filtered before deflate.
enum class RowFilter {
    Up,     // each row less the one above
    Sub,    // each byte less the same channel of the pixel to its left
    PerRow, // whichever of the two leaves the smaller bytes, row by row
};

// The encoder's choices; the benchmark compares them, the program uses kPngSettings.
struct PngSettings {
    int level; // libdeflate's, 0 (stored) to 12
    RowFilter filter;
    // Samples the filtered rows first and stores them without compressing when the sample does
    // not shrink (noise, video): deflate would spend its time and save nothing.
    bool storeIncompressible = true;
};

// libdeflate level 2 with the "up" filter: on charts about as fast as zlib level 1 with "up" and a
// quarter smaller (level 1 is much slower on flat charts); noise is stored, many times faster.
inline constexpr PngSettings kPngSettings{2, RowFilter::Up, true};

// One complete PNG of image at its own pixel size: 8-bit RGB, or RGBA when the picture has an
// alpha channel; one IDAT chunk. Runs on a worker.
std::variant<QByteArray, EncodeFailure> encodePng(const QImage& image,
                                                  PngSettings settings = kPngSettings);
