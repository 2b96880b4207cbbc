#pragma once

#include <QByteArray>
#include <QImage>

// PNG through libpng and zlib, as the program encoded frames before libdeflate (level 1, the "up"
// filter, the default strategy): the yardstick the benchmarks measure the encoder against, and
// zlib's other strategies beside it. filter is one of libpng's PNG_FILTER_* masks. Empty on
// failure.
QByteArray encodeWithLibpng(const QImage& image, int level, int strategy, int filter);
