#pragma once

#include "record/journal_rows.h"

#include <QString>
#include <QTimeZone>

// One change of the journal as --history prints it: its time in the zone given (as console lines
// give it), its chart (none for a row of a journal not yet brought up to date for charts), the
// word, the rule when there is one and the HTTP status, e.g.
// "2026-12-31 14:03:00 EURUSD_H1 BUY · R1 · HTTP 200". What the server sent is kept to one line: a
// control character reads as U+FFFD.
QString changeLine(const ChangeRow& row, const QTimeZone& zone);

// One spell in which the run failed (an outage) as --history prints it between the changes:
// indented and named, so that it never reads as a change, with its chart, its start, its end (its
// date only when another day's) or that it still lasts, and what went wrong, e.g.
// "  outage EURUSD_H1 2026-12-31 14:03:00 – 14:03:30 (30 s) · No answer from the server". Kept to
// one line as a change is.
QString spellLine(const FailureRow& row, const QTimeZone& zone);

// --history: the last rows changes of the journal at journalPath on standard output, newest
// first, with the outages among them and after the newest, of every chart or, when chart is given
// (--chart, named ignoring case), of that chart only; and the exit status: 0, also for a journal
// that is not there yet (said on standard error); 1 for one that cannot be read (said why); 2 for
// a chart the journal does not name (one line on standard error naming those it does, nothing on
// standard output). The connection it used may still be closing on the reader's thread: the
// caller's way out (core/worker_threads.h) waits for it.
int printChangeHistory(int rows, const QString& journalPath, const QString& chart = {});
