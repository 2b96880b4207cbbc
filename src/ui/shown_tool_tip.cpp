#include "ui/shown_tool_tip.h"

#include <QCursor>
#include <QToolTip>
#include <QWidget>

namespace shown_tool_tip {

namespace {

// Only one tooltip is open at a time; one that says what the widget's said is the widget's.
bool isOpenWith(const QString& text) {
    return !text.isEmpty() && QToolTip::isVisible() && QToolTip::text() == text;
}

} // namespace

void set(QWidget* widget, const QString& text) {
    const QString before = widget->toolTip();
    if (before == text)
        return;
    widget->setToolTip(text);
    if (!isOpenWith(before))
        return;
    if (text.isEmpty())
        QToolTip::hideText();
    else // where the pointer rests, which is where Qt opened it
        QToolTip::showText(QCursor::pos(), text, widget);
}

void replace(const QString& before, const QString& after) {
    if (before == after || !isOpenWith(before))
        return;
    if (after.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(QCursor::pos(), after);
}

} // namespace shown_tool_tip
