#pragma once

// Fonts and colours shared by the panel, the overlay and the colour guide. Fonts are derived from
// the application font, so the whole window follows the desktop's text size.

#include <QColor>
#include <QFont>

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

} // namespace panel_style
