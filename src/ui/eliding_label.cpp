#include "ui/eliding_label.h"

#include "ui/panel_text.h"
#include "ui/shown_tool_tip.h"

#include <QPainter>
#include <QStyle>

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidingLabel::setText(const QString& text) {
    QLabel::setText(text);
    updateToolTip();
}

QSize ElidingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right(),
                 minimumSizeHint().height());
}

QSize ElidingLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // Two pixels more than the font's height: an underscore sits on the last row of the descent,
    // which rounding can otherwise cut off.
    return QSize(fontMetrics().horizontalAdvance(u'…') * 4 + margins.left() + margins.right(),
                 fontMetrics().height() + 2 + margins.top() + margins.bottom());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    Qt::Alignment align = alignment();
    if (!(align & Qt::AlignVertical_Mask))
        align |= Qt::AlignVCenter;
    style()->drawItemText(&painter, area, int(align), palette(), isEnabled(), shown,
                          foregroundRole());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidingLabel::updateToolTip() {
    // Texts from outside arrive cut for display already; the bound keeps a tooltip a tooltip even
    // for a long text of any other source.
    constexpr qsizetype kToolTipChars = 400;
    const bool fits = fontMetrics().horizontalAdvance(text()) <= contentsRect().width();
    const QString whole = text();
    const QString tip = fits                            ? QString()
                        : whole.size() <= kToolTipChars ? whole
                                                        : whole.first(kToolTipChars) + u'\u2026';
    shown_tool_tip::set(this, panel_text::plainToolTip(tip));
}
