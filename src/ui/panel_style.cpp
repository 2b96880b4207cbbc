/*
 * Builds the fonts from the application font at each call and returns fixed colours, then applies
 * colours to widgets through their palettes. The two palette functions copy a widget's palette,
 * change a few roles and set it back, so its other roles stay as they were.
 */
#include "ui/panel_style.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace panel_style {

namespace {

// Read afresh at each call: a 10 pt application font gives 20 pt for factor 2.0 and 8.5 pt for
// 0.85.
QFont scaled(double factor, bool bold) {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

} // namespace

QFont largeTitleFont() {
    return scaled(2.0, true);
}

QFont titleFont() {
    return scaled(1.6, true);
}

QFont headlineFont() {
    return scaled(1.0, true);
}

QFont captionFont() {
    return scaled(0.85, false);
}

QColor green() {
    return QColor(0x1f, 0x9d, 0x3f);
}

QColor red() {
    return QColor(0xd9, 0x2b, 0x21);
}

QColor gray() {
    return QColor(0x8e, 0x8e, 0x93);
}

QColor secondaryText() {
    return QColor(0x6e, 0x6e, 0x73);
}

QColor warning() {
    return QColor(0xb2, 0x5a, 0x00);
}

QColor accent() {
    return QColor(0x1a, 0x6f, 0xe0);
}

// Without a colour group, setColor() covers active, inactive and disabled alike, so disabled text
// keeps this colour too.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

void setProminent(QWidget* button, const QColor& colour) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    palette.setColor(QPalette::ButtonText, Qt::white);
    // Disabled: the tint faded into the window, so the button plainly cannot be pressed.
    const QColor window = palette.color(QPalette::Window);
    // 35% tint and 65% window in whole numbers: 26 over 240 gives 165. The weights add up to 100,
    // so the result stays within 0 to 255.
    const auto fade = [&](int a, int b) { return (a * 35 + b * 65) / 100; };
    // Must follow the calls above, which set the disabled group as well.
    palette.setColor(QPalette::Disabled, QPalette::Button,
                     QColor(fade(colour.red(), window.red()), fade(colour.green(), window.green()),
                            fade(colour.blue(), window.blue())));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0xf4, 0xf4, 0xf4));
    button->setPalette(palette);
}

// The label has no parent yet; the caller's layout or parent must take it over.
QLabel* fixedLabel(const QString& text, int width, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setFixedWidth(width);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace panel_style
