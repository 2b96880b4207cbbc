/*
 * Builds test pictures with known pixels and takes uploaded ones back out of a request body. The
 * pictures are RGB32, and uploadedImage converts to the same format, so both sides can be compared
 * directly.
 */
#include "capture_pictures.h"

namespace pictures {

// Red and green hold the low eight bits of x and y, blue their next four bits each. Pixel (300,
// 513) gets red 44, green 1 and blue 1 | (2 << 4) = 33.
QImage unique(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = qRgb(x & 0xff, y & 0xff, (x >> 8) | ((y >> 8) << 4));
    }
    return image;
}

QImage solid(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// An odd width gives the middle column to the right: of 5 columns, 0 and 1 are left.
QImage halves(QSize size, QColor left, QColor right) {
    QImage image = solid(size, right);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width() / 2; ++x)
            row[x] = left.rgb();
    }
    return image;
}

QImage cutWithBlack(const QImage& desktop, const QRect& area) {
    QImage cut = solid(area.size(), Qt::black);
    // When area misses desktop this is empty, the loops do not run, and the cut stays black.
    const QRect inside = area & desktop.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            cut.setPixel(x - area.left(), y - area.top(), desktop.pixel(x, y));
    return cut;
}

// area must lie within image, as nothing clips it; an empty area counts as uniform.
bool isUniform(const QImage& image, const QRect& area, QColor colour) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixel(x, y) != colour.rgb())
                return false;
    return true;
}

QByteArray uploadedPng(const QByteArray& body) {
    const QByteArray marker = "Content-Type: image/png\r\n\r\n";
    const qsizetype start = body.indexOf(marker);
    if (start < 0)
        return QByteArray();
    const qsizetype from = start + marker.size();
    // Searches from the end, because the PNG's own bytes may contain the same sequence.
    return body.mid(from, body.lastIndexOf("\r\n--") - from);
}

QImage uploadedImage(const QByteArray& body) {
    return QImage::fromData(uploadedPng(body), "PNG").convertToFormat(QImage::Format_RGB32);
}

} // namespace pictures
