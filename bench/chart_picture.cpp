/*
 * Draws synthetic images in memory: a plain candlestick chart, a denser one over a gradient with a
 * pane below, and pure noise. The three functions share no state; each seeds its own generator
 * with a constant, so the same size gives the same random sequence on every run. In the charts a
 * price is a y coordinate in pixels, so a smaller number is a higher price. Random draws happen in
 * a fixed order, and one more or fewer shifts everything random after it.
 */
#include "chart_picture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

QImage chartPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x13, 0x17, 0x22));
    QPainter painter(&image);
    painter.setPen(QColor(0x2a, 0x2e, 0x39));
    for (int x = 0; x < size.width(); x += 64)
        painter.drawLine(x, 0, x, size.height());
    for (int y = 0; y < size.height(); y += 40)
        painter.drawLine(0, y, size.width(), y);

    QRandomGenerator random(20240611);
    const int chartWidth = size.width() - 60;
    double price = size.height() / 2.0;
    QPainterPath average;
    double smoothed = price;
    for (int x = 6; x < chartWidth; x += 8) {
        const double open = price;
        // A step lies from -12 to just under 12. The clamp keeps the wicks, at most 8 longer,
        // inside the image; std::clamp needs its low bound no higher than its high one, so the
        // height must be at least 80.
        price = std::clamp(price + random.bounded(24.0) - 12.0, 40.0, size.height() - 40.0);
        const double high = std::min(open, price) - random.bounded(8.0);
        const double low = std::max(open, price) + random.bounded(8.0);
        // y grows downwards: going from 200 to 190 is a rise and gets the green.
        const QColor colour = price < open ? QColor(0x26, 0xa6, 0x9a) : QColor(0xef, 0x53, 0x50);
        painter.setPen(colour);
        painter.drawLine(QPointF(x + 2.5, high), QPointF(x + 2.5, low));
        // At least 1 pixel tall, so a candle that closes where it opened still shows.
        painter.fillRect(QRectF(x, std::min(open, price), 5, std::max(1.0, std::abs(price - open))),
                         colour);
        smoothed = smoothed * 0.85 + price * 0.15;
        if (average.isEmpty())
            average.moveTo(x, smoothed);
        else
            average.lineTo(x, smoothed);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x29, 0x62, 0xff), 1.5));
    painter.drawPath(average);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(0xb2, 0xb5, 0xbe));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    // Labels fall by 0.0040 per 40 pixels: y = 20 gives 1.0850 + 180 * 0.0001 = 1.1030, y = 200
    // gives 1.0850.
    for (int y = 20; y < size.height(); y += 40)
        painter.drawText(chartWidth + 6, y + 4,
                         QString::number(1.0850 + (200 - y) * 0.0001, 'f', 4));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(10, 20, u"EURUSD · M5 · ICMarkets"_s);
    return image;
}

QImage busyChartPicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient background(0, 0, size.width() / 3.0, size.height());
    background.setColorAt(0, QColor(0x0b, 0x1e, 0x3a));
    background.setColorAt(0.5, QColor(0x1d, 0x12, 0x30));
    background.setColorAt(1, QColor(0x05, 0x2a, 0x22));
    // Covers the whole image, whose pixels are uninitialised until then, so it has to come before
    // the grid.
    painter.fillRect(image.rect(), background);
    painter.setPen(QColor(0x3a, 0x3e, 0x49));
    for (int x = 0; x < size.width(); x += 32)
        painter.drawLine(x, 0, x, size.height());
    for (int y = 0; y < size.height(); y += 20)
        painter.drawLine(0, y, size.width(), y);

    QRandomGenerator random(20240612);
    // At a height of 400 the candles get the top 300 pixels and the pane the lower 100.
    const int chartHeight = size.height() * 3 / 4;
    const int chartWidth = size.width() - 60;
    double price = chartHeight / 2.0;
    double fast = price;
    double slow = price;
    QPainterPath fastPath;
    QPainterPath slowPath;
    for (int x = 2; x < chartWidth; x += 4) {
        const double open = price;
        // Wicks reach at most 10 beyond the clamp, so they stay above the pane. The bounds need a
        // chartHeight of 40 or more, hence a height of at least 54 (54 * 3 / 4 = 40).
        price = std::clamp(price + random.bounded(16.0) - 8.0, 20.0, chartHeight - 20.0);
        const double high = std::min(open, price) - random.bounded(10.0);
        const double low = std::max(open, price) + random.bounded(10.0);
        const QColor colour = price < open ? QColor(0x26, 0xa6, 0x9a) : QColor(0xef, 0x53, 0x50);
        painter.setPen(colour);
        painter.drawLine(QPointF(x + 1.5, high), QPointF(x + 1.5, low));
        painter.fillRect(QRectF(x, std::min(open, price), 3, std::max(1.0, std::abs(price - open))),
                         colour);
        fast = fast * 0.7 + price * 0.3;
        slow = slow * 0.93 + price * 0.07;
        if (fastPath.isEmpty()) {
            fastPath.moveTo(x, fast);
            slowPath.moveTo(x, slow);
        } else {
            fastPath.lineTo(x, fast);
            slowPath.lineTo(x, slow);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x29, 0x62, 0xff), 1.5));
    painter.drawPath(fastPath);
    painter.setPen(QPen(QColor(0xff, 0xb7, 0x4d), 2.2));
    painter.drawPath(slowPath);

    // The indicator pane: a jittery oscillator over a shaded band.
    const QRectF pane(0, chartHeight, chartWidth, size.height() - chartHeight);
    QLinearGradient band(0, pane.top(), 0, pane.bottom());
    band.setColorAt(0, QColor(0x40, 0x20, 0x60, 160));
    band.setColorAt(1, QColor(0x10, 0x40, 0x50, 160));
    // An alpha of 160 lets background and grid show through, so the band is painted after them.
    painter.fillRect(pane, band);
    QPainterPath oscillator;
    double value = 0.5;
    for (int x = 0; x < chartWidth; x += 2) {
        value = std::clamp(value + random.bounded(0.16) - 0.08, 0.05, 0.95);
        const QPointF point(x, pane.bottom() - value * pane.height());
        if (oscillator.isEmpty())
            oscillator.moveTo(point);
        else
            oscillator.lineTo(point);
    }
    painter.setPen(QPen(QColor(0xe0, 0xe0, 0x40), 1.2));
    painter.drawPath(oscillator);

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(0xb2, 0xb5, 0xbe));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    for (int y = 20; y < size.height(); y += 20)
        painter.drawText(chartWidth + 6, y + 4,
                         QString::number(1.0850 + (200 - y) * 0.0001, 'f', 4));
    return image;
}

// With random colours in neighbouring pixels, lossless compression finds next to nothing to save.
QImage noisePicture(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(20240613);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Format_RGB32 expects the top byte to be 0xff, so only the low 24 bits are random:
        // 0x12345678 becomes 0xff345678.
        for (int x = 0; x < size.width(); ++x)
            row[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}
