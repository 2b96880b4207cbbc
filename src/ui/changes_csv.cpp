#include "ui/changes_csv.h"

#include <QDateTime>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace changes_csv {

namespace {

QString quotedWhereNeeded(const QString& field) {
    const bool needsQuotes = field.contains(u',') || field.contains(u'"') ||
                             field.contains(u'\n') || field.contains(u'\r');
    if (!needsQuotes)
        return field;
    QString quoted = field;
    quoted.replace(u"\""_s, u"\"\""_s);
    return u'"' + quoted + u'"';
}

bool couldStartAFormula(const QString& text) {
    if (text.isEmpty())
        return false;
    const QChar first = text.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r';
}

QString utcText(qint64 utcMs) {
    // Spelt out: Qt's ISO form writes UTC as "+00:00" in some versions and "Z" in others.
    return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc())
        .toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"_s);
}

} // namespace

QString textCell(const QString& text) {
    return quotedWhereNeeded(couldStartAFormula(text) ? u'\'' + text : text);
}

QByteArray csv(const QList<ChangeRow>& rows) {
    // The chart last: a reader of the columns files from before charts had goes on working.
    QString text = u"time_utc,word,rule,http,replies,chart\r\n"_s;
    for (const ChangeRow& row : rows) {
        text += utcText(row.utcMs) + u',' + textCell(row.word) + u',' + textCell(row.rule) + u',' +
                QString::number(row.http) + u',' + QString::number(row.replies) + u',' +
                textCell(row.chart) + u"\r\n"_s;
    }
    return text.toUtf8();
}

} // namespace changes_csv
