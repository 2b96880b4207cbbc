#pragma once

#include "record/journal_problem.h"
#include "record/journal_trim.h"
#include "record/pending_rows.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

// The journal's side on its writer thread: the database connection, the last word stored for
// each chart, and the rows not yet written. Every call runs on that one thread, in the order the
// replies came. Its parts: the schema (journal_schema.h), what is wrong and moving a database
// aside (journal_problem.h), the rows that wait (pending_rows.h), their statements
// (journal_rows_sql.h) and the trimming (journal_trim.h).
//
// Rows that cannot be written (the database locked, unwritable or full) wait, a bounded number of
// them, and are tried again at the next call after a pause; a database that is not one, or whose
// earlier version's tables cannot be brought up to date, is moved aside and a new one started.
class JournalStore {
public:
    struct Reply {
        QString chart;
        qint64 sentUtcMs = 0;
        QString word;
        QString rule;
        qint64 http = 0;
        QByteArray png;
    };
    using Limits = JournalLimits;

    explicit JournalStore(QString path);
    ~JournalStore(); // on the writer thread
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    // The name the rows of a journal from before charts take when it is brought up to date.
    void setFirstChartName(const QString& name) { m_firstChart = name; }

    void addReply(Reply reply, qint64 nowMs);
    void failureStarted(const QString& chart, qint64 utcMs, QString text, qint64 nowMs);
    void failureEnded(const QString& chart, qint64 utcMs, qint64 nowMs);
    // Retries what waits (now, whatever the pause), then trims to the limits.
    void trim(Limits limits, qint64 nowMs);
    // Tries again what waits, once the pause after a failure is over.
    void retry(qint64 nowMs);
    // The end of the run: tries once more what waits, whatever the pause, and closes the
    // database. Rows that still could not be written are given up with one console line that
    // counts them and says why; returns their count.
    qsizetype finish(qint64 nowMs);

    // Why rows are not being written; empty while they are. Then a notice of a database moved
    // aside this run, if any.
    QString problem() const { return m_problem.text(); }
    qsizetype pendingRows() const { return m_pending.size(); }
    // Rows written to the database so far (a spell's end counts as one): a reader finds them.
    qint64 rowsWritten() const { return m_rowsWritten; }

    // The pause before a failed write is tried again.
    static constexpr qint64 kRetryPauseMs = 2000;

private:
    bool ensureOpen(qint64 nowMs);
    bool openDatabase();
    bool prepareSchema();
    bool readStoredWords();
    void flush(qint64 nowMs);
    bool writeRows();
    // A call failed with error: a damaged database is set aside, anything else waits.
    void failed(const class QSqlError& error);
    void startOver(SetAsideReason reason, const QString& detail);
    void close();

    QString m_path;
    QString m_connection;
    QString m_firstChart;
    bool m_open = false;
    JournalProblem m_problem;
    PendingRows m_pending;
    // By chartKey(): the last word, read from the database or taken from a reply since (a chart
    // not there: not known yet), and the replies since its change.
    QHash<QString, QString> m_lastWords;
    QHash<QString, qint64> m_repliesSinceChange;
    QHash<QString, qint64> m_openSpells; // by chartKey(): the spell written, its end to come
    qint64 m_rowsWritten = 0;
    qint64 m_nextAttemptMs = 0;
};
