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

// The encoder's choices; the benchmark compares them, the program uses kPngSettings. The rows
// are deflated by screen_deflate.
struct PngSettings {
    RowFilter filter;
    // Samples the filtered rows first and stores them without compressing when the sample does
    // not shrink (noise, video): deflate would spend its time and save nothing.
    bool storeIncompressible = true;
};

// The screen deflate with the "up" filter: on charts the whole encode takes a tenth to a third
// of the time of libpng's with zlib level 1 and "up", for 13 to 41% fewer bytes (a general
// deflate spends its time searching for matches a screen rarely has); noise is stored, some fifty
// times faster (bench/bench_encoders).
inline constexpr PngSettings kPngSettings{RowFilter::Up, true};

// Frees the memory the encoder keeps for the next picture (the filtered rows of a large one); for
// when capturing stops. Thread-safe.
void releaseEncoderMemory();

// One complete PNG of image at its own pixel size: 8-bit RGB, or RGBA when the picture has an
// alpha channel; one IDAT chunk. Runs on a worker.
std::variant<QByteArray, EncodeFailure> encodePng(const QImage& image,
                                                  PngSettings settings = kPngSettings);
