#pragma once

#include <QByteArray>
#include <QImage>
#include <variant>

enum class EncodeFailure {
    Conversion, // the picture could not be turned into 8-bit RGB(A) rows
    Encoding,   // the PNG encoder failed
};

// One complete PNG of image at its own pixel size: libpng, zlib level 1, the "up" filter (fast,
// and the frames compress nearly as well as with the defaults). Runs on a worker.
std::variant<QByteArray, EncodeFailure> encodePng(const QImage& image);
