#pragma once

#include "record/journal_rows.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The history's rows as a CSV file a spreadsheet opens: the header
// "time_utc,word,rule,http,replies,chart", then one line per change in the order given, times in
// ISO 8601 UTC with milliseconds, UTF-8, lines ended by CRLF, fields quoted (quotes doubled) when
// they hold a comma, a quote or a line break. A text cell that a spreadsheet would read as a
// formula (starting with = + - @, a tab or a carriage return) is written with a leading single
// quote, so opening the file never runs what a server sent.
namespace changes_csv {

// One field as written: guarded if a formula could start it, quoted where needed.
QString textCell(const QString& text);

QByteArray csv(const QList<ChangeRow>& rows);

} // namespace changes_csv
