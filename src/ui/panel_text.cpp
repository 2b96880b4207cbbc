#include "ui/panel_text.h"

#include "ui/panel_style.h"

#include <QTextDocument>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace panel_text {

QColor signalColour(const QString& signalWord) {
    const QString& word = signalWord;
    if (word == u"BUY"_s)
        return panel_style::green();
    if (word == u"SELL"_s)
        return panel_style::red();
    return panel_style::gray();
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    // Escaped and wrapped as rich text of our own: the tooltip then never reads the text as markup.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString wholeNumberText(double value) {
    if (std::isnan(value))
        return u"nan"_s;
    if (std::isinf(value))
        return value < 0 ? u"-inf"_s : u"inf"_s;
    // Adding 0.0 turns the -0 of a small negative value into 0.
    return QString::number(std::trunc(value) + 0.0, 'f', 0);
}

QString intervalText(double seconds, const QLocale& locale) {
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(seconds, 'f', QLocale::FloatingPointShortest);
}

std::optional<double> parseInterval(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double steppedInterval(double seconds, int steps) {
    const double moved = seconds + steps * kStepperStep;
    if (std::isnan(moved))
        return kStepperMinimum;
    return std::clamp(moved, kStepperMinimum, kStepperMaximum);
}

} // namespace panel_text
