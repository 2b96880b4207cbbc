#pragma once

#include "record/journal_rows.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

// A journal database with rows a suite or a benchmark chose, written with the program's schema
// (WAL, user_version 2: every row with its chart, "" unless the row names one) straight through
// SQLite, so that what reads it is tested against a file of known content. Every call opens and
// closes its own connection on the calling thread.
class KnownJournal {
public:
    // Creates the file (and its folder) when it is not there.
    explicit KnownJournal(QString path);

    QString path() const { return m_path; }
    bool isValid() const { return m_valid; }

    // Appends rows with their ids (0: the next free one) and pictures (pngs[i] for rows[i]; empty
    // or missing: none), in one transaction. False, with a warning, when that fails.
    bool append(const QList<ChangeRow>& rows, const QList<QByteArray>& pngs = {});
    // Appends failure spells with their ids (0: the next free one; an end of 0: still lasting),
    // in one transaction.
    bool appendFailures(const QList<FailureRow>& spells);
    // Ends the spell id at endUtcMs.
    bool endFailure(qint64 id, qint64 endUtcMs);
    // Runs one statement of the test's own, e.g. to damage the file's schema.
    bool execute(const QString& statement);

    // count changes one a minute from firstUtcMs, ids 1…count, words cycling BUY, SELL, HOLD,
    // rule "R<id>", HTTP 200, replies id % 7 + 1.
    static QList<ChangeRow> generated(int count, qint64 firstUtcMs);
    // A picture of one colour as PNG.
    static QByteArray solidPng(QSize size, QColor colour);

private:
    QString m_path;
    bool m_valid = false;
};
