/*
 * Holds either a picture or a placeholder text, each setter dropping the other and asking for a
 * repaint. Painting fits whichever is there to the widget's current size, so a resize needs no new
 * picture.
 */
#include "ui/picture_box.h"

#include "ui/panel_style.h"

#include <QPainter>

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFont(panel_style::headlineFont());
}

// A null image leaves no picture and no text, so just the dashed frame is drawn.
void PictureBox::setPicture(const QImage& picture) {
    m_picture = QPixmap::fromImage(picture);
    m_placeholder.clear();
    update();
}

void PictureBox::setPlaceholder(const QString& text) {
    m_picture = QPixmap();
    m_placeholder = text;
    update();
}

void PictureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect box = rect().adjusted(1, 1, -1, -1);
    // At the top, under the caption above the box; without a picture, a frame of a chart's usual
    // shape in its place.
    QSize fitted = m_picture.isNull() ? QSize(16, 10) : m_picture.size();
    // Small pictures are enlarged too. The 16:10 frame in a 418 by 278 box becomes 418 by 261.
    fitted.scale(box.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), fitted);
    target.moveCenter(box.center());
    // After moveCenter(), so that just the vertical position changes.
    target.moveTop(box.top());
    if (m_picture.isNull()) {
        painter.setPen(QPen(panel_style::gray(), 1, Qt::DashLine));
        // A one-pixel pen draws a rectangle one pixel beyond its width and height, hence the
        // smaller size.
        painter.drawRect(target.adjusted(0, 0, -1, -1));
        painter.setPen(panel_style::secondaryText());
        painter.drawText(target.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         m_placeholder);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, m_picture);
}
