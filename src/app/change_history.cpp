/*
 * Prints the last changes of a journal as text lines with the outages set among them, and turns
 * what went wrong into an exit status. printChangeHistory() reads everything through a
 * JournalReader that lives only as long as the reading, then builds one text from changeLine() and
 * spellLine() and prints it in one go. The rows go to standard output and the messages to standard
 * error, and a failed read of the outages does not hold back the changes.
 */
#include "app/change_history.h"

#include "core/span_text.h"
#include "record/history_entries.h"
#include "record/journal_reader.h"

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Swaps character for character, so the length stays the same. Line and paragraph separators have
// categories of their own: a test for control characters alone would let them through and break
// the line.
QString oneLine(QString text) {
    for (QChar& c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

// Flushed at once, so that rows and messages keep their order when both streams go to the same
// console.
void print(FILE* stream, const QString& text) {
    std::fputs(qUtf8Printable(text), stream);
    std::fflush(stream);
}

// The chart's name and a space; nothing for a row of a journal before charts.
QString chartPart(const QString& chart) {
    return chart.isEmpty() ? QString() : oneLine(chart) + u" "_s;
}

} // namespace

QString changeLine(const ChangeRow& row, const QTimeZone& zone) {
    const QString time =
        QDateTime::fromMSecsSinceEpoch(row.utcMs, zone).toString(u"yyyy-MM-dd HH:mm:ss"_s);
    QString line = time + u" "_s + chartPart(row.chart) + oneLine(row.word);
    // Without a rule its separator goes too: "2026-12-31 14:03:00 BUY · HTTP 200".
    if (!row.rule.isEmpty())
        line += u" \u00B7 "_s + oneLine(row.rule);
    return line + u" \u00B7 HTTP "_s + QString::number(row.http);
}

QString spellLine(const FailureRow& row, const QTimeZone& zone) {
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(row.startUtcMs, zone);
    QString line = u"  outage "_s + chartPart(row.chart) +
                   start.toString(u"yyyy-MM-dd HH:mm:ss"_s) + u" \u2013 "_s;
    // An end of 0 marks a spell that is still open. It has to be tested before the end is used as
    // a time, or it would print as a date in 1970 with a negative span.
    if (row.endUtcMs == 0) {
        line += u"still lasting"_s;
    } else {
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(row.endUtcMs, zone);
        // Both dates are taken in the zone given. A spell from 23:59:50 to 00:00:20 ends on
        // another day, so its end carries the date.
        line +=
            end.toString(end.date() == start.date() ? u"HH:mm:ss"_s : u"yyyy-MM-dd HH:mm:ss"_s) +
            u" ("_s + spanText(row.endUtcMs - row.startUtcMs) + u")"_s;
    }
    return line + u" \u00B7 "_s + oneLine(row.text);
}

// Needs rows above 0. An empty chart skips the name check; a name the journal does not hold ends
// with status 2. Each result() blocks until the reader has answered.
int printChangeHistory(int rows, const QString& path, const QString& chart) {
    if (!QFileInfo::exists(path)) {
        print(stderr, u"sovra-capture: no journal yet at %1; it starts with the first signal."
                      u"\n"_s.arg(path));
        return 0;
    }
    QList<ChangeRow> changes;
    QList<FailureRow> spells;
    QString error;
    QString spellError;
    {
        JournalReader reader(path);
        if (!chart.isEmpty()) {
            const QStringList charts = reader.chartNames().result();
            if (!reader.error().isEmpty()) {
                print(stderr, u"sovra-capture: %1\n"_s.arg(reader.error()));
                return 1;
            }
            const bool known =
                std::any_of(charts.cbegin(), charts.cend(), [&](const QString& name) {
                    // Case is ignored, so eurusd_h1 finds EURUSD_H1.
                    return name.compare(chart, Qt::CaseInsensitive) == 0;
                });
            if (!known) {
                print(stderr,
                      u"sovra-capture: the journal %1 has no chart named '%2'; %3\n"_s.arg(
                          path, oneLine(chart),
                          charts.isEmpty() ? u"it names none yet."_s
                                           : u"its charts: %1."_s.arg(charts.join(u", "_s))));
                return 2;
            }
        }
        changes = reader.changesBefore(0, rows, chart).result();
        error = reader.error();
        // The outages after the oldest change printed; all of them when it is the journal's oldest.
        if (error.isEmpty()) {
            // Fewer changes than asked for means there are no older ones, so the outages get no
            // lower bound. With rows at 20, 7 changes read from the minimum on, while 20 changes
            // read from the time of the last one. As rows is above 0, an empty list counts as all,
            // which keeps last() from being called on it.
            const bool all = changes.size() < rows;
            spells = reader
                         .failuresBetween(all ? std::numeric_limits<qint64>::min()
                                              : changes.last().utcMs,
                                          std::numeric_limits<qint64>::max(), chart)
                         .result();
            spellError = spells.isEmpty() ? reader.error() : QString();
        }
    } // its connection closes on the reader's thread, which the way out waits for
    // No changes and no error is not a failure: the outages, if any, are still printed and the
    // status is 0.
    if (changes.isEmpty() && !error.isEmpty()) {
        print(stderr, u"sovra-capture: %1\n"_s.arg(error));
        return 1;
    }
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QString text;
    for (const HistoryEntry& entry : history_entries::merged(changes, spells)) {
        if (const auto* change = std::get_if<ChangeRow>(&entry))
            text += changeLine(*change, zone) + u"\n"_s;
        else
            text += spellLine(std::get<FailureRow>(entry), zone) + u"\n"_s;
    }
    print(stdout, text);
    // The changes are printed whatever became of the outages.
    if (!spellError.isEmpty())
        print(stderr, u"sovra-capture: outages not shown: %1\n"_s.arg(spellError));
    return 0;
}
