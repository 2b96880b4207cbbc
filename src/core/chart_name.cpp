/*
 * Checks a chart's name and proposes one from a window's title. Both functions use the same
 * character test and the same case-blind comparison, so a proposal holds only characters the check
 * accepts.
 */
#include "core/chart_name.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

bool allowedInName(QChar c) {
    // The ranges are spelled out because QChar's own letter test would also admit letters such as
    // "é".
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
}

bool isTaken(const QString& name, const QStringList& taken) {
    return taken.contains(name, Qt::CaseInsensitive);
}

} // namespace

QString chartNameProblem(const QString& name, const QStringList& taken) {
    if (name.isEmpty())
        return u"A chart needs a name."_s;
    if (name.size() > kMaxChartNameLength)
        return u"A chart's name has at most %1 characters; this one has %2."_s.arg(
            QString::number(kMaxChartNameLength), QString::number(name.size()));
    for (const QChar c : name) {
        if (!allowedInName(c)) {
            // A space gets a word since it is hard to see between quotes, and an unprintable
            // character its code: a tab reads "U+0009".
            const QString shown = c == u' ' ? u"a space"_s
                                  : c.isPrint()
                                      ? u"'%1'"_s.arg(c)
                                      : u"U+%1"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0'));
            return u"A chart's name may hold only letters A\u2013Z, digits, '.', '_' and '-', "
                   u"not %1."_s.arg(shown);
        }
    }
    // Both consist of allowed characters, so the loop above lets them through.
    if (name == u"."_s || name == u".."_s)
        return u"A chart's name cannot be '.' or '..'."_s;
    if (isTaken(name, taken))
        return u"Another chart is already named '%1' (names are told apart regardless of case)."_s
            .arg(name);
    return QString();
}

QString proposedChartName(const QString& windowTitle, const QStringList& taken) {
    static const QRegularExpression bracketed(u"\\[([^\\[\\]]+)\\]"_s);
    // Takes the first bracketed part, where bracketedChart takes the last.
    const QRegularExpressionMatch match = bracketed.match(windowTitle);
    const QString source = (match.hasMatch() ? match.captured(1) : windowTitle).trimmed();
    // Character for character, as an Expert Advisor can build it from the symbol and the period.
    QString name;
    bool hasLetterOrDigit = false;
    for (const QChar c : source) {
        name += allowedInName(c) ? c : u'_';
        hasLetterOrDigit = hasLetterOrDigit || (allowedInName(c) && c.isLetterOrNumber());
    }
    // At most 61 characters remain, so a suffix up to "-99" stays within 64.
    name.truncate(kMaxChartNameLength - 3); // room for a number that makes it unique
    // "[***]" has become "___" by now, which is legal but names nothing.
    if (!hasLetterOrDigit)
        name = u"CHART"_s;
    if (!isTaken(name, taken))
        return name;
    // Ends because taken is finite.
    for (int n = 2;; ++n) {
        const QString numbered = name + u"-"_s + QString::number(n);
        if (!isTaken(numbered, taken))
            return numbered;
    }
}
