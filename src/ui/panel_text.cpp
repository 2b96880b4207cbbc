#include "ui/panel_text.h"

#include "terminals/native_path.h"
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

QString shortFolderName(const QByteArray& folder, const QByteArray& home) {
    QByteArray shown = folder;
    if (const qsizetype drive = folder.indexOf("/drive_c/"); drive > 0)
        shown = folder.left(drive); // the terminal's Wine prefix
    const QString path = displayPath(shown, home);
    // A long path keeps its first folder and its last, which tell it apart.
    const QStringList parts = path.split(u'/');
    if (parts.size() <= 4)
        return path;
    return parts[0] + u'/' + parts[1] + u"/\u2026/"_s + parts.last();
}

QString writtenLine(const QList<QByteArray>& files, const QDateTime& at, const QByteArray& home) {
    QList<QByteArray> folders;
    for (const QByteArray& file : files) {
        const QByteArray folder = file.left(file.lastIndexOf('/'));
        if (!folders.contains(folder))
            folders.append(folder);
    }
    if (folders.isEmpty() || !at.isValid())
        return QString();
    // The terminals' folders are what the trader chose; the own folder is always written.
    if (folders.size() > 1)
        folders.move(0, folders.size() - 1);
    QString line = u"Written to "_s + shortFolderName(folders.first(), home);
    if (folders.size() > 1)
        line += u" and %1 more"_s.arg(folders.size() - 1);
    return line + u" at "_s + at.toString(u"HH:mm:ss"_s);
}

} // namespace panel_text
