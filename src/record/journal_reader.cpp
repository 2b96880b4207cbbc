/*
 * Answers questions about the journal by SQL on one background thread and hands the results back
 * as futures. Each read asks the shared connection object for a prepared statement, binds values
 * in the order of the placeholders and copies the rows out. The connection opens at the first
 * query and is kept for later ones. A read that cannot run gives an empty result and leaves its
 * reason in a string under a mutex, since error() may be called from another thread.
 */
#include "record/journal_reader.h"

#include "core/single_thread_pool.h"
#include "record/journal_database.h"
#include "record/thread_task.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QThreadPool>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// SQLite's words when it has them: Qt's own are only which call failed.
QString reasonOf(const QSqlError& error) {
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// The readers' thread: a history page never waits behind the writer's rows, nor the GUI thread
// behind either. On the way out after the writer: its last work is closing the connections.
constexpr int kReaderRank = 40;

// One pool, made at the first call, serves every reader in the process, so reads of different
// readers queue behind each other too.
QThreadPool& readerThread() {
    static QThreadPool* const pool = makeSingleThreadPool(u"journal reader"_s, kReaderRank, true);
    return *pool;
}

} // namespace

// The read-only connection; used, opened and closed on the reader thread only.
class JournalReader::Connection {
public:
    // Qt knows connections by name across the whole process, and adding a name twice replaces the
    // first; the serial keeps two readers of the same path apart.
    explicit Connection(QString path)
        : m_path(std::move(path)), m_name(u"sovra-journal-reader-%1"_s.arg(++s_serial)) {}
    ~Connection() {
        if (QSqlDatabase::contains(m_name))
            closeJournalConnection(m_name);
    }

    // The statement prepared, or nothing with error() saying why. "%chart%" in it stands for the
    // chart column, which reads as empty in a journal not yet brought up to date for charts (its
    // writer does that when it opens it).
    std::optional<QSqlQuery> query(QString statement) {
        if (!QFileInfo::exists(m_path)) {
            setError(u"There is no journal yet at %1."_s.arg(m_path));
            return std::nullopt;
        }
        if (!QSqlDatabase::contains(m_name)) {
            QSqlDatabase db = openJournalConnection(m_path, m_name, true);
            if (!db.isOpen()) {
                // The reason is copied first and the handle emptied next, because Qt wants no
                // QSqlDatabase copy left when a connection is removed. With the name forgotten,
                // the next query tries to open again.
                const QString why = reasonOf(db.lastError());
                db = QSqlDatabase();
                closeJournalConnection(m_name);
                setError(u"The journal %1 cannot be read: %2"_s.arg(m_path, why));
                return std::nullopt;
            }
        }
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.setForwardOnly(true);
        // Asked on each query until the column is there, then no more: the writer may add it while
        // this connection is open. Without the column, a condition on one chart becomes '' = ?,
        // which no chart's name fulfils, so that chart reads as having no rows while the
        // placeholder still takes its value.
        if (!m_hasCharts) {
            m_hasCharts = query.exec(u"SELECT 1 FROM pragma_table_info('changes') WHERE name = "
                                     u"'chart'"_s) &&
                          query.next();
            query.finish();
        }
        statement.replace(u"%chart%"_s, m_hasCharts ? u"chart"_s : u"''"_s);
        if (!query.prepare(statement)) {
            setError(
                u"The journal %1 cannot be read: %2"_s.arg(m_path, reasonOf(query.lastError())));
            return std::nullopt;
        }
        return query;
    }

    // Runs the prepared query; false with error() saying why.
    bool exec(QSqlQuery& query) {
        if (query.exec()) {
            // Success wipes the previous reason, so an empty error() beside an empty result means
            // there was nothing to find.
            setError(QString());
            return true;
        }
        setError(u"The journal %1 cannot be read: %2"_s.arg(m_path, reasonOf(query.lastError())));
        return false;
    }

    void setError(const QString& error) {
        QMutexLocker lock(&m_mutex);
        m_error = error;
    }
    QString error() const {
        QMutexLocker lock(&m_mutex);
        return m_error;
    }

private:
    static inline QAtomicInteger<quint64> s_serial = 0;
    const QString m_path;
    const QString m_name;
    bool m_hasCharts = false; // the reader thread's
    mutable QMutex m_mutex;
    QString m_error;
};

JournalReader::JournalReader(const QString& path)
    : m_connection(std::make_shared<Connection>(path)) {}

JournalReader::~JournalReader() {
    // Closed on its own thread, after the reads asked for before.
    readerThread().start([connection = std::move(m_connection)]() mutable { connection.reset(); });
}

QString JournalReader::defaultJournalPath() {
    return defaultJournalFile();
}

QString JournalReader::error() const {
    return m_connection->error();
}

namespace {

// The condition on a statement's rows for one chart (empty: every chart), and its value.
QString chartCondition(const QString& chart) {
    // 1 is true for each row, so the callers can join this to other conditions or use it alone.
    // Only the second form has a placeholder: bindChart() must test the same emptiness, or the
    // values bound after it shift by one.
    return chart.isEmpty() ? u"1"_s : u"%chart% = ?"_s;
}

void bindChart(QSqlQuery& query, const QString& chart) {
    if (!chart.isEmpty())
        query.addBindValue(chart);
}

} // namespace

QFuture<qint64> JournalReader::countChanges(const QString& chart) const {
    // The task holds its own share of the connection and not this, so the reader may be destroyed
    // while the read still waits.
    return runOnThread<qint64>(readerThread(), [connection = m_connection, chart]() -> qint64 {
        std::optional<QSqlQuery> query =
            connection->query(u"SELECT count(*) FROM changes WHERE "_s + chartCondition(chart));
        if (!query)
            return 0;
        bindChart(*query, chart);
        if (!connection->exec(*query) || !query->next())
            return 0;
        return query->value(0).toLongLong();
    });
}

QFuture<QList<ChangeRow>> JournalReader::changesBefore(qint64 beforeId, int limit,
                                                       const QString& chart) const {
    return runOnThread<QList<ChangeRow>>(
        readerThread(), [connection = m_connection, beforeId, limit, chart] {
            QList<ChangeRow> rows;
            std::optional<QSqlQuery> query = connection->query(
                u"SELECT id, utc_ms, word, rule, http, replies, %chart% FROM changes WHERE "
                u"id < ? AND "_s +
                chartCondition(chart) + u" ORDER BY id DESC LIMIT ?"_s);
            if (!query)
                return rows;
            // An id of 0 or less becomes the largest qint64, so the page starts at the newest row.
            // With ids 1 to 10, beforeId 8 and limit 3 give 7, 6 and 5, and 5 is then the beforeId
            // of the next page.
            query->addBindValue(beforeId > 0 ? beforeId : std::numeric_limits<qint64>::max());
            bindChart(*query, chart);
            // SQLite takes a negative LIMIT as no limit at all; 0 gives no rows instead.
            query->addBindValue(std::max(limit, 0));
            if (!connection->exec(*query))
                return rows;
            rows.reserve(limit);
            while (query->next()) {
                rows.append({query->value(0).toLongLong(), query->value(1).toLongLong(),
                             query->value(2).toString(), query->value(3).toString(),
                             query->value(4).toLongLong(), query->value(5).toLongLong(),
                             query->value(6).toString()});
            }
            return rows;
        });
}

QFuture<QByteArray> JournalReader::picture(qint64 id) const {
    return runOnThread<QByteArray>(readerThread(), [connection = m_connection, id] {
        std::optional<QSqlQuery> query =
            connection->query(u"SELECT png FROM changes WHERE id = ?"_s);
        if (!query)
            return QByteArray();
        query->addBindValue(id);
        // A change whose picture is NULL comes back empty without an error, like an id that is not
        // there.
        if (!connection->exec(*query) || !query->next())
            return QByteArray();
        return query->value(0).toByteArray();
    });
}

namespace {

// The failure spells a statement selects, its values bound in order; none when it cannot run.
// Deduces the reader's connection, which is the reader's own type.
template <typename Connection>
QList<FailureRow> readFailures(Connection& connection, const QString& statement,
                               const QVariantList& values, const QString& chart) {
    QList<FailureRow> rows;
    std::optional<QSqlQuery> query = connection.query(statement);
    if (!query)
        return rows;
    for (const QVariant& value : values)
        query->addBindValue(value);
    // The statement's own placeholders are filled first and the chart's last, so callers must put
    // chartCondition() after their other conditions.
    bindChart(*query, chart);
    if (!connection.exec(*query))
        return rows;
    while (query->next()) {
        rows.append({query->value(0).toLongLong(), query->value(1).toLongLong(),
                     query->value(2).toLongLong(), query->value(3).toString(),
                     query->value(4).toString()});
    }
    return rows;
}

} // namespace

QFuture<QList<FailureRow>> JournalReader::failuresSince(qint64 utcMs, const QString& chart) const {
    return runOnThread<QList<FailureRow>>(
        readerThread(), [connection = m_connection, utcMs, chart] {
            // An open spell has a NULL end, which no comparison matches, so it is asked for by
            // itself and comes out as 0. For utcMs 5000, a spell from 1000 to 5000 is in and one
            // that ended at 4999 is out.
            return readFailures(
                *connection,
                u"SELECT id, start_ms, coalesce(end_ms, 0), text, %chart% FROM failures "
                u"WHERE (end_ms IS NULL OR end_ms >= ?) AND "_s +
                    chartCondition(chart) + u" ORDER BY start_ms, id"_s,
                {utcMs}, chart);
        });
}

QFuture<QList<FailureRow>> JournalReader::failuresBetween(qint64 fromUtcMs, qint64 beforeUtcMs,
                                                          const QString& chart) const {
    return runOnThread<QList<FailureRow>>(
        readerThread(), [connection = m_connection, fromUtcMs, beforeUtcMs, chart] {
            // The lower bound is in and the upper one out, so neighbouring ranges share no spell:
            // one begun at 2000 belongs to 2000 to 3000, not to 1000 to 2000.
            return readFailures(*connection,
                                u"SELECT id, start_ms, coalesce(end_ms, 0), text, %chart% FROM "
                                u"failures WHERE start_ms >= ? AND start_ms < ? AND "_s +
                                    chartCondition(chart) + u" ORDER BY start_ms DESC, id DESC"_s,
                                {fromUtcMs, beforeUtcMs}, chart);
        });
}

QFuture<QStringList> JournalReader::chartNames() const {
    return runOnThread<QStringList>(readerThread(), [connection = m_connection] {
        QStringList names;
        // UNION drops repeats, comparing as the chart column does, ignoring case. Before charts
        // both halves yield '', which is left out below.
        std::optional<QSqlQuery> query =
            connection->query(u"SELECT %chart% FROM changes UNION SELECT %chart% FROM failures"_s);
        if (!query || !connection->exec(*query))
            return names;
        while (query->next()) {
            const QString name = query->value(0).toString();
            if (!name.isEmpty())
                names.append(name);
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    });
}
