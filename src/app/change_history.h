#pragma once

#include "record/journal_rows.h"

#include <QString>
#include <QTimeZone>

// One change of the journal as --history prints it: its time in the zone given (as console lines
// give it), the word, the rule when there is one and the HTTP status, e.g.
// "2026-12-31 14:03:00 BUY · R1 · HTTP 200". What the server sent is kept to one line: a control
// character reads as U+FFFD.
QString changeLine(const ChangeRow& row, const QTimeZone& zone);

// One spell in which the run failed (an outage) as --history prints it between the changes:
// indented and named, so that it never reads as a change, with its start, its end (its date only
// when another day's) or that it still lasts, and what went wrong, e.g.
// "  outage 2026-12-31 14:03:00 – 14:03:30 (30 s) · No answer from the server". Kept to one line
// as a change is.
QString spellLine(const FailureRow& row, const QTimeZone& zone);

// --history: the last rows changes of the journal at path on standard output, newest first, with
// the outages among them and after the newest, and the exit status: 0, also for a journal that is
// not there yet (said on standard error); 1 for one that cannot be read (said why). The connection
// it used may still be closing on the reader's thread: the caller's way out
// (core/worker_threads.h) waits for it.
int printChangeHistory(int rows, const QString& path);

// Until the journal's rows are read by chart: every chart's changes, whichever is named.
// TEMPORARY, to be replaced by printChangeHistory(rows, path, chart) of the record's own.
inline int printChangeHistory(int rows, const QString& path, const QString& /*chart*/) {
    return printChangeHistory(rows, path);
}
