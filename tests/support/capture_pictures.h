#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

// Pictures the capture suites grab and compare.
namespace pictures {

// Every pixel of a picture up to 4096x4096 has its own colour, so a shifted or mirrored copy never
// compares equal. Opaque RGB32.
QImage unique(QSize size);

// colour everywhere.
QImage solid(QSize size, QColor colour);

// The left half left, the right half right.
QImage halves(QSize size, QColor left, QColor right);

// What a grab of area (any position, whole pixels) of desktop shows: desktop's pixels, black where
// area leaves desktop.
QImage cutWithBlack(const QImage& desktop, const QRect& area);

// Whether every pixel of image in area has colour.
bool isUniform(const QImage& image, const QRect& area, QColor colour);

// The PNG file in the body of an analyze upload (its multipart form).
QByteArray uploadedPng(const QByteArray& body);
// That PNG decoded as RGB32; null when it is none.
QImage uploadedImage(const QByteArray& body);

} // namespace pictures
