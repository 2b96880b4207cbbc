/*
 * Turns replies and failure spells into rows, one for each change of a chart's word and for the
 * start or end of a spell, and writes them in batches. Rows wait in a queue that is cleared once a
 * transaction has stored them or finish() gives up. The time passed to the calls decides when a
 * failed opening or write is tried again. A damaged file is moved aside and a new one opened
 * within the same call. Destruction only closes, so finish() must come first for waiting rows to
 * get a last try.
 */
#include "record/journal_store.h"

#include "core/console_line.h"
#include "record/journal_database.h"
#include "record/journal_rows_sql.h"
#include "record/journal_schema.h"

#include <QAtomicInteger>
#include <QSqlError>

using namespace Qt::StringLiterals;

namespace {

// Each store its own connection: a test may keep two journals in one process.
QString newConnectionName() {
    static QAtomicInteger<quint64> serial = 0;
    return u"sovra-journal-writer-%1"_s.arg(++serial);
}

} // namespace

JournalStore::JournalStore(QString path)
    : m_path(std::move(path)), m_connection(newConnectionName()), m_problem(m_path) {}

JournalStore::~JournalStore() {
    close();
}

// Qt wants no QSqlDatabase handle left when a connection is removed, which is why the callers hold
// theirs in inner blocks. The queue and the last words stay: they belong to the run, not to the
// connection.
void JournalStore::close() {
    if (!QSqlDatabase::contains(m_connection))
        return;
    closeJournalConnection(m_connection);
    m_open = false;
    m_openSpells.clear(); // a reopened database is asked afresh
}

void JournalStore::addReply(Reply reply, qint64 nowMs) {
    // Opening first brings in the stored words, so a first reply that repeats the word of the last
    // run makes no row. If opening fails, the reply is still taken.
    ensureOpen(nowMs);
    const QString key = chartKey(reply.chart);
    // With A as the last word, the replies A, A, B make one row, B with replies 3, and the count
    // goes back to 0.
    const qint64 replies = ++m_repliesSinceChange[key];
    const auto last = m_lastWords.constFind(key);
    const bool known = last != m_lastWords.cend();
    if (!known || reply.word != *last) {
        PendingRow row;
        row.kind = PendingRow::Kind::Change;
        row.chart = reply.chart;
        row.utcMs = reply.sentUtcMs;
        row.word = reply.word;
        row.rule = reply.rule;
        row.http = reply.http;
        row.replies = replies;
        row.png = std::move(reply.png);
        // Marks a change that was compared with nothing, so that readStoredWords() can have it
        // checked once the database is readable.
        row.previousUnknown = !known;
        m_pending.push(std::move(row));
        m_lastWords.insert(key, reply.word);
        m_repliesSinceChange.insert(key, 0);
    }
    flush(nowMs);
}

// Nothing is opened here: while the database is closed, the row waits for a call that opens it,
// such as addReply() or retry().
void JournalStore::failureStarted(const QString& chart, qint64 utcMs, QString text, qint64 nowMs) {
    PendingRow row;
    row.kind = PendingRow::Kind::FailureStart;
    row.chart = chart;
    row.utcMs = utcMs;
    row.word = std::move(text);
    m_pending.push(std::move(row));
    flush(nowMs);
}

// A spell begun at 1000 and still waiting when it ends at 4000 becomes one row with both times. If
// the start is already stored, a separate row carries the end, and insertRows() finds the spell by
// its chart.
void JournalStore::failureEnded(const QString& chart, qint64 utcMs, qint64 nowMs) {
    // A start still waiting takes its end with it.
    if (!m_pending.endWaitingSpell(chart, utcMs)) {
        PendingRow row;
        row.kind = PendingRow::Kind::FailureEnd;
        row.chart = chart;
        row.utcMs = utcMs;
        m_pending.push(std::move(row));
    }
    flush(nowMs);
}

void JournalStore::retry(qint64 nowMs) {
    ensureOpen(nowMs);
    flush(nowMs);
}

void JournalStore::trim(Limits limits, qint64 nowMs) {
    m_nextAttemptMs = 0;
    if (!ensureOpen(nowMs))
        return;
    flush(nowMs);
    if (!m_open || m_problem.failing())
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const QSqlError error = trimJournal(db, limits, nowMs);
    if (error.type() != QSqlError::NoError) {
        m_problem.failed(error);
        m_nextAttemptMs = nowMs + kRetryPauseMs;
    }
}

qsizetype JournalStore::finish(qint64 nowMs) {
    m_nextAttemptMs = 0;
    if (!m_pending.empty() && ensureOpen(nowMs)) {
        m_nextAttemptMs = 0; // the pause after a failure to open is no reason to wait here
        flush(nowMs);
    }
    const qsizetype lost = m_pending.size();
    if (lost > 0) {
        consoleLine(consoleTime() + u" Journal: %1 %2 not written to %3 before the end (%4)."_s.arg(
                                        QString::number(lost), lost == 1 ? u"row"_s : u"rows"_s,
                                        m_path,
                                        m_problem.detail().isEmpty() ? u"it could not be written"_s
                                                                     : m_problem.detail()));
    }
    m_pending.clear();
    close();
    return lost;
}

bool JournalStore::ensureOpen(qint64 nowMs) {
    if (m_open)
        return true;
    // A failure at 50000 sets the next try to 50000 + kRetryPauseMs; calls before that leave the
    // file alone.
    if (nowMs < m_nextAttemptMs)
        return false;
    if (openDatabase())
        return true;
    m_nextAttemptMs = nowMs + kRetryPauseMs;
    return false;
}

// Says why when it cannot; a database that is not one is moved aside and a new one opened.
bool JournalStore::openDatabase() {
    if (!looksLikeDatabase(m_path)) {
        startOver(SetAsideReason::Damaged, u"not an SQLite database"_s);
        // Not simply false: startOver() may have opened a new database through this very method.
        return m_open;
    }
    {
        QSqlDatabase db = openJournalConnection(m_path, m_connection, false);
        if (!db.isOpen()) {
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            close();
            failed(error);
            return m_open;
        }
    }
    // The schema comes first, because the stored words are read through the chart column it may
    // still have to add.
    if (!prepareSchema() || !readStoredWords())
        return m_open; // moved aside and opened again, or failed
    m_open = true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    closeLeftoverSpells(db);
    m_problem.cleared();
    return true;
}

// False does not mean that nothing is open: the last path may leave a new database in use, so the
// caller looks at m_open.
bool JournalStore::prepareSchema() {
    JournalSchemaOutcome outcome;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        outcome = prepareJournalSchema(db, m_firstChart);
    }
    switch (outcome.result) {
    case JournalSchemaOutcome::Ready:
        return true;
    case JournalSchemaOutcome::Newer:
        close();
        m_problem.failed(u"Journal not written: %1 was written by a newer version of the "
                         u"program; capture goes on."_s.arg(m_path),
                         u"written by a newer version"_s);
        return false;
    case JournalSchemaOutcome::Failed:
        close();
        failed(outcome.error);
        return false;
    case JournalSchemaOutcome::MigrationFailed:
        break;
    }
    // Another program's lock or a full disk pass: the old tables are tried again later.
    const JournalFault fault = faultOf(outcome.error);
    if (fault == JournalFault::Locked || fault == JournalFault::Full) {
        close();
        m_problem.failed(outcome.error);
        return false;
    }
    const QString detail = outcome.error.databaseText().isEmpty() ? outcome.error.text()
                                                                  : outcome.error.databaseText();
    startOver(SetAsideReason::Outdated, detail);
    return false;
}

bool JournalStore::readStoredWords() {
    QSqlError error;
    QHash<QString, QString> stored;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        stored = ::readStoredWords(db, &error);
    }
    if (error.type() != QSqlError::NoError) {
        close();
        failed(error);
        return false;
    }
    // A chart's change taken before the database could be read is none if it repeats the word
    // stored for that chart.
    QHash<QString, QString> charts; // by chartKey(), a name it was taken under
    for (const PendingRow& row : m_pending.rows()) {
        if (row.kind == PendingRow::Kind::Change && row.previousUnknown)
            charts.insert(chartKey(row.chart), row.chart);
    }
    for (auto chart = charts.cbegin(); chart != charts.cend(); ++chart) {
        const auto word = stored.constFind(chart.key());
        const bool known = word != stored.cend();
        m_pending.storedWordRead(chart.value(), known, known ? *word : QString());
    }
    // A word already held is at least as new as the stored one. With sell held and buy stored,
    // taking buy would make the next sell a change again.
    for (auto word = stored.cbegin(); word != stored.cend(); ++word) {
        if (!m_lastWords.contains(word.key()))
            m_lastWords.insert(word.key(), word.value());
    }
    return true;
}

void JournalStore::flush(qint64 nowMs) {
    if (m_pending.empty() || !m_open || (m_problem.failing() && nowMs < m_nextAttemptMs))
        return;
    if (writeRows()) {
        m_rowsWritten += m_pending.size();
        // Cleared as a whole, since insertRows() stores all rows or none; after a failure the same
        // rows can be sent again without doubling any.
        m_pending.clear();
        m_problem.cleared();
    } else {
        m_nextAttemptMs = nowMs + kRetryPauseMs;
    }
}

bool JournalStore::writeRows() {
    QSqlError error;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        error = insertRows(db, m_pending.rows(), m_openSpells);
    }
    if (error.type() == QSqlError::NoError)
        return true;
    if (faultOf(error) != JournalFault::Damaged) {
        m_problem.failed(error);
        return false;
    }
    startOver(SetAsideReason::Damaged, error.databaseText());
    // close() within startOver() has emptied the open spells, so an end whose start went with the
    // old file is passed over in the new one.
    return m_open && writeRows(); // into the new one
}

void JournalStore::failed(const QSqlError& error) {
    if (faultOf(error) == JournalFault::Damaged) {
        startOver(SetAsideReason::Damaged, error.databaseText());
        return;
    }
    m_problem.failed(error);
}

// The database cannot be used as it is: it is kept under a dated name and a new one is started.
void JournalStore::startOver(SetAsideReason reason, const QString& detail) {
    // The connection must let go of the database and its log before they are renamed.
    close();
    if (!setJournalAside(m_path, reason, detail, m_problem))
        return;
    // The new file has no row to compare with, so the next reply of each chart counts as a change
    // even if its word is the same.
    m_lastWords.clear();
    if (looksLikeDatabase(m_path)) // a new file; another damaged one would move aside for ever
        openDatabase();
}
