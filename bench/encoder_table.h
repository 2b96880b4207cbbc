#pragma once

#include "png/png_encoder.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <functional>

// The encoders the benchmarks compare and how one is timed, so that every table of them measures
// the same thing: the median CPU time of one encode on the calling thread, after a warm-up one.

using Encode = std::function<QByteArray(const QImage&)>; // empty on failure

struct Encoder {
    QString name;
    Encode encode;
};

// The program's encoder at settings; empty on failure.
QByteArray encodeWithProgram(const QImage& image, PngSettings settings);

// libpng and zlib at level 1 with the "up" filter: how frames were encoded before, the yardstick.
Encoder libpngBefore();
// The program's encoder at its default settings.
Encoder programEncoder();
// libpngBefore() first, zlib's run-length strategy beside it, then the program's encoder with each
// row filter, with and without storing rows that do not shrink; the one it uses is marked
// "(chosen)".
QList<Encoder> encoderCandidates();

struct Picture {
    QString name;
    QImage (*make)(QSize);
};
// The flat chart, the busy chart and noise.
QList<Picture> encoderPictures();

struct EncodeTiming {
    double cpuMs = 0; // median thread CPU of one encode
    QByteArray png;   // the last one's output
};
EncodeTiming timeEncode(const Encode& encode, const QImage& picture, int runs);
