/*
 * Fills the whole widget with one shape in the current colour; a new colour only schedules a
 * repaint, and paintEvent reads it when that comes.
 */
#include "ui/swatch.h"

#include <QPainter>

Swatch::Swatch(QSize size, Shape shape, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_shape(shape), m_colour(colour) {
    setFixedSize(size);
}

void Swatch::setColour(const QColor& colour) {
    // An equal colour costs no repaint.
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void Swatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_colour);
    if (m_shape == Shape::Circle) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.drawEllipse(QRectF(rect()));
    } else {
        painter.drawRect(rect());
    }
}
