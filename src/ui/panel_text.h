#pragma once

// The control panel's text rules, kept free of widgets.

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <optional>

namespace panel_text {

// Green for the signal word "BUY", red for "SELL" (exact, case-sensitive), gray for anything else,
// among it no word at all (an error, or no reply yet).
QColor signalColour(const QString& signalWord);

// Text from outside (a window title, a server's reply, a path) as a tooltip that shows it
// literally: a tooltip whose text looks like markup is drawn as rich text otherwise. Line breaks
// stay line breaks; empty stays empty, so that no tooltip shows.
QString plainToolTip(const QString& text);

// value truncated toward zero in plain decimal digits, a leading "-" when negative, no grouping;
// any finite double is written out in full. Values that are not numbers show as "nan", "inf" and
// "-inf".
QString wholeNumberText(double value);

// The interval as the number field shows it: the locale's decimal separator, no grouping, no
// fraction digits for a whole value.
QString intervalText(double seconds, const QLocale& locale);

// The number typed into the interval field, read in the locale; nothing when the text is not a
// finite number.
std::optional<double> parseInterval(const QString& text, const QLocale& locale);

inline constexpr double kStepperMinimum = 1.0;
inline constexpr double kStepperMaximum = 10.0;
inline constexpr double kStepperStep = 0.5;

// The interval after steps presses of the stepper (negative: downwards), kept within its range.
double steppedInterval(double seconds, int steps);

// A folder a signal file was written in, as the panel names it: under the home from "~", a
// terminal's folder inside a Wine prefix by the prefix alone ("~/.wine"), and a long one by its
// first folder and its last ("~/Library/…/Files").
QString shortFolderName(const QByteArray& folder, const QByteArray& home);

// Where a chart's word went, for the line beside it: "Written to ~/.wine and 1 more at 14:03:05",
// the terminals' folders before the program's own (the first of files: see
// SignalDestinations::writtenFiles), each folder once. Empty when nothing was written.
QString writtenLine(const QList<QByteArray>& files, const QDateTime& at, const QByteArray& home);

} // namespace panel_text
