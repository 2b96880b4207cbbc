#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <deque>

// The journal's side on its writer thread: the database connection, the last word stored, and
// the rows not yet written. Every call runs on that one thread, in the order the replies came.
//
// Rows that cannot be written (the database locked, unwritable or full) wait here, a bounded
// number of them, and are tried again at the next call after a pause; a database that is not one
// is moved aside and a new one started.
class JournalStore {
public:
    struct Reply {
        qint64 sentUtcMs = 0;
        QString word;
        QString rule;
        qint64 http = 0;
        QByteArray png;
    };
    struct Limits {
        qint64 keepMs = 0;    // changes older than this go
        qint64 keepBytes = 0; // and the oldest while the database is larger
    };

    explicit JournalStore(QString path);
    ~JournalStore(); // on the writer thread
    JournalStore(const JournalStore&) = delete;
    JournalStore& operator=(const JournalStore&) = delete;

    void addReply(Reply reply, qint64 nowMs);
    void failureStarted(qint64 utcMs, QString text, qint64 nowMs);
    void failureEnded(qint64 utcMs, qint64 nowMs);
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
    QString problem() const;
    qsizetype pendingRows() const { return m_pending.size(); }
    // Rows written to the database so far (a spell's end counts as one): a reader finds them.
    qint64 rowsWritten() const { return m_rowsWritten; }

    // How many rows and picture bytes may wait in memory while the database cannot be written.
    static constexpr qsizetype kMaxPendingRows = 10000;
    static constexpr qint64 kMaxPendingPictureBytes = 64LL * 1024 * 1024;
    // The pause before a failed write is tried again.
    static constexpr qint64 kRetryPauseMs = 2000;

private:
    enum class Kind { Change, FailureStart, FailureEnd };
    struct Row {
        Kind kind = Kind::Change;
        qint64 utcMs = 0; // the change's time, the failure's start or its end
        QString word;     // or the failure's text
        QString rule;
        qint64 http = 0;
        qint64 replies = 0;
        QByteArray png;
        qint64 endMs = 0;             // a failure start that ended before it was written
        bool previousUnknown = false; // taken while the database could not be read
    };

    bool ensureOpen(qint64 nowMs);
    bool openDatabase();
    bool createOrCheckSchema();
    void readLastWord();
    void flush(qint64 nowMs);
    bool writeRows();
    void trimDatabase(const Limits& limits, qint64 nowMs);
    void fail(const class QSqlError& error, qint64 nowMs);
    void succeed();
    void startOver(const QString& detail);
    void bound();
    void close();

    QString m_path;
    QString m_connection;
    bool m_open = false;
    bool m_lastWordKnown = false; // read from the database, or taken from a reply since
    bool m_lastWordFromDatabase = false;
    QString m_lastWord;
    qint64 m_repliesSinceChange = 0;
    qint64 m_openFailureId = 0; // the failure row written whose end is still to come
    qint64 m_rowsWritten = 0;
    std::deque<Row> m_pending;
    qint64 m_pendingPictureBytes = 0;
    qint64 m_nextAttemptMs = 0;
    QString m_failure;       // why the last write failed; empty while writes work
    QString m_failureDetail; // the same in the database's own words
    QString m_movedAside;    // a notice for this run
    bool m_droppedSaid = false;
};
