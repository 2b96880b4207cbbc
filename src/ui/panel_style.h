#pragma once

// Fonts and colours shared by the panel, the overlay and the colour guide. Fonts are derived from
// the application font, so the whole window follows the desktop's text size.

#include <QColor>
#include <QFont>
#include <QString>
#include <Qt>

class QLabel;
class QWidget;

namespace panel_style {

QFont largeTitleFont(); // bold
QFont titleFont();      // bold
QFont headlineFont();
QFont captionFont();

QColor green();
QColor red();
QColor gray();
QColor secondaryText();
QColor warning();
QColor accent();

// The colour the widget's text is drawn in.
void setTextColour(QWidget* widget, const QColor& colour);

// A push button filled with colour and labelled in white: the prominent style.
void setProminent(QWidget* button, const QColor& colour);

// A label of fixed width, its text aligned as given and centred vertically.
QLabel* fixedLabel(const QString& text, int width, Qt::Alignment alignment);

// The layout of a titled box, whose rows sit a little closer to its frame than the style's default
// so the panel keeps room for its notices.
template <typename Layout> Layout* groupLayout(QWidget* group) {
    auto* layout = new Layout(group);
    layout->setContentsMargins(10, 4, 10, 6);
    return layout;
}

} // namespace panel_style
