#include "chart_picture.h"

#include <QFont>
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
        price = std::clamp(price + random.bounded(24.0) - 12.0, 40.0, size.height() - 40.0);
        const double high = std::min(open, price) - random.bounded(8.0);
        const double low = std::max(open, price) + random.bounded(8.0);
        const QColor colour = price < open ? QColor(0x26, 0xa6, 0x9a) : QColor(0xef, 0x53, 0x50);
        painter.setPen(colour);
        painter.drawLine(QPointF(x + 2.5, high), QPointF(x + 2.5, low));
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
    for (int y = 20; y < size.height(); y += 40)
        painter.drawText(chartWidth + 6, y + 4,
                         QString::number(1.0850 + (200 - y) * 0.0001, 'f', 4));
    font.setPixelSize(14);
    painter.setFont(font);
    painter.drawText(10, 20, u"EURUSD · M5 · ICMarkets"_s);
    return image;
}
