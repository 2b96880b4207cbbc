#pragma once

#include "record/journal_rows.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// Reads the journal of signal changes for the history and the command line, on a thread of its
// own, never the GUI thread's: pages of changes newest first, a change's picture, the failure
// spells, each of every chart or of one (named ignoring case, as chart names are unique), and the
// charts it names. Opens the database read-only beside the writer (WAL lets both go on at once); a
// database that is not there, or cannot be read, reads as empty and says why in error(). The
// connection closes on that thread after the reader goes; the way out (core/worker_threads.h) waits
// for it.
class JournalReader {
public:
    // The journal at path; by default the program's own ($XDG_DATA_HOME/sovra/journal.sqlite).
    explicit JournalReader(const QString& path = defaultJournalPath());
    ~JournalReader();

    static QString defaultJournalPath();

    // chart: of that chart only; empty: of every chart.
    QFuture<qint64> countChanges(const QString& chart = {}) const;
    // Up to limit changes older than beforeId (0: from the newest), newest first.
    QFuture<QList<ChangeRow>> changesBefore(qint64 beforeId, int limit,
                                            const QString& chart = {}) const;
    // The PNG uploaded for the change; empty when there is none (trimmed, or no such change).
    QFuture<QByteArray> picture(qint64 id) const;
    // The failure spells that ended at or after utcMs, or still last, oldest first.
    QFuture<QList<FailureRow>> failuresSince(qint64 utcMs, const QString& chart = {}) const;
    // The failure spells that began at or after fromUtcMs and before beforeUtcMs, newest first:
    // those among a page of changes.
    QFuture<QList<FailureRow>> failuresBetween(qint64 fromUtcMs, qint64 beforeUtcMs,
                                               const QString& chart = {}) const;
    // The names of the charts with rows in the journal, sorted ignoring case, each once; none in
    // a journal not yet brought up to date for charts.
    QFuture<QStringList> chartNames() const;

    // Why the last call read nothing, or empty.
    QString error() const;

private:
    class Connection;
    std::shared_ptr<Connection> m_connection;
};
