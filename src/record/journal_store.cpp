#include "record/journal_store.h"

#include "core/console_line.h"
#include "record/journal_database.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Each store its own connection: a test may keep two journals in one process.
QString newConnectionName() {
    static QAtomicInteger<quint64> serial = 0;
    return u"sovra-journal-writer-%1"_s.arg(++serial);
}

// Runs one statement; on failure the error is in query.lastError().
bool run(QSqlQuery& query, const QString& statement) {
    return query.exec(statement);
}

// A row's weight in the database besides its picture: its numbers, its texts and the b-tree's
// bookkeeping, near enough to choose what to trim.
constexpr qint64 kRowOverheadBytes = 64;

} // namespace

JournalStore::JournalStore(QString path)
    : m_path(std::move(path)), m_connection(newConnectionName()) {}

JournalStore::~JournalStore() {
    close();
}

void JournalStore::close() {
    if (!QSqlDatabase::contains(m_connection))
        return;
    closeJournalConnection(m_connection);
    m_open = false;
    m_openFailureId = 0; // a reopened database is asked afresh
}

QString JournalStore::problem() const {
    return m_failure.isEmpty() ? m_movedAside : m_failure;
}

void JournalStore::addReply(Reply reply, qint64 nowMs) {
    ensureOpen(nowMs);
    ++m_repliesSinceChange;
    const bool change = !m_lastWordKnown || reply.word != m_lastWord;
    if (change) {
        Row row;
        row.kind = Kind::Change;
        row.utcMs = reply.sentUtcMs;
        row.word = reply.word.isNull() ? u""_s : reply.word; // the columns are NOT NULL
        row.rule = reply.rule.isNull() ? u""_s : reply.rule;
        row.http = reply.http;
        row.replies = m_repliesSinceChange;
        row.png = std::move(reply.png);
        row.previousUnknown = !m_lastWordKnown;
        m_pendingPictureBytes += row.png.size();
        m_pending.push_back(std::move(row));
        m_lastWord = reply.word;
        m_lastWordKnown = true;
        m_repliesSinceChange = 0;
        bound();
    }
    flush(nowMs);
}

void JournalStore::failureStarted(qint64 utcMs, QString text, qint64 nowMs) {
    Row row;
    row.kind = Kind::FailureStart;
    row.utcMs = utcMs;
    row.word = std::move(text);
    m_pending.push_back(std::move(row));
    bound();
    flush(nowMs);
}

void JournalStore::failureEnded(qint64 utcMs, qint64 nowMs) {
    // A start still waiting takes its end with it.
    const auto start = std::find_if(m_pending.rbegin(), m_pending.rend(),
                                    [](const Row& row) { return row.kind == Kind::FailureStart; });
    if (start != m_pending.rend() && start->endMs == 0) {
        start->endMs = std::max(utcMs, start->utcMs);
    } else {
        Row row;
        row.kind = Kind::FailureEnd;
        row.utcMs = utcMs;
        m_pending.push_back(std::move(row));
    }
    bound();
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
    if (m_open && m_failure.isEmpty())
        trimDatabase(limits, nowMs);
}

qsizetype JournalStore::finish(qint64 nowMs) {
    m_nextAttemptMs = 0;
    if (!m_pending.empty() && ensureOpen(nowMs)) {
        m_nextAttemptMs = 0; // the pause after a failure to open is no reason to wait here
        flush(nowMs);
    }
    const qsizetype lost = qsizetype(m_pending.size());
    if (lost > 0) {
        consoleLine(consoleTime() + u" Journal: %1 %2 not written to %3 before the end (%4)."_s.arg(
                                        QString::number(lost), lost == 1 ? u"row"_s : u"rows"_s,
                                        m_path,
                                        m_failureDetail.isEmpty() ? u"it could not be written"_s
                                                                  : m_failureDetail));
    }
    m_pending.clear();
    m_pendingPictureBytes = 0;
    close();
    return lost;
}

bool JournalStore::ensureOpen(qint64 nowMs) {
    if (m_open)
        return true;
    if (nowMs < m_nextAttemptMs)
        return false;
    if (openDatabase())
        return true;
    m_nextAttemptMs = nowMs + kRetryPauseMs;
    return false;
}

// Sets m_failure when it cannot; a database that is not one is moved aside and a new one opened.
bool JournalStore::openDatabase() {
    if (!looksLikeDatabase(m_path)) {
        startOver(u"not an SQLite database"_s);
        return m_open;
    }
    {
        QSqlDatabase db = openJournalConnection(m_path, m_connection, false);
        if (!db.isOpen()) {
            const QSqlError error = db.lastError();
            db = QSqlDatabase();
            close();
            if (faultOf(error) == JournalFault::Damaged) {
                startOver(error.databaseText());
                return m_open;
            }
            fail(error, 0);
            return false;
        }
    }
    if (!createOrCheckSchema())
        return m_open; // moved aside and opened again, or failed
    m_open = true;
    readLastWord();
    if (!m_open)
        return false;
    // A spell a killed run left open ended when that run did, which is not known: it is kept as
    // a mark at its start rather than lasting for ever.
    QSqlQuery leftovers(QSqlDatabase::database(m_connection, false));
    leftovers.exec(u"UPDATE failures SET end_ms = start_ms WHERE end_ms IS NULL"_s);
    succeed();
    return true;
}

bool JournalStore::createOrCheckSchema() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    const auto failed = [&](const QSqlError& error) {
        query = QSqlQuery();
        db = QSqlDatabase();
        close();
        if (faultOf(error) == JournalFault::Damaged)
            startOver(error.databaseText());
        else
            fail(error, 0);
        return false;
    };
    if (!run(query, u"PRAGMA user_version"_s) || !query.next())
        return failed(query.lastError());
    const int version = query.value(0).toInt();
    if (version > kJournalSchemaVersion) {
        query = QSqlQuery();
        db = QSqlDatabase();
        close();
        const QString text = u"Journal not written: %1 was written by a newer version of the "
                             u"program; capture goes on."_s.arg(m_path);
        if (m_failure != text)
            consoleLine(consoleTime() + u" "_s + text);
        m_failure = text;
        m_failureDetail = u"written by a newer version"_s;
        return false;
    }
    // Trimmed pages go back to the file system at the trim's commit (only inserts come between
    // trims, which free nothing): only a database not yet written can be told so, before the log
    // is switched on.
    if (version == 0)
        run(query, u"PRAGMA auto_vacuum = FULL"_s);
    if (!run(query, u"PRAGMA journal_mode = WAL"_s))
        return failed(query.lastError());
    run(query, u"PRAGMA synchronous = NORMAL"_s); // WAL keeps every commit through a crash
    if (version == kJournalSchemaVersion)
        return true;
    const QStringList schema{
        u"CREATE TABLE IF NOT EXISTS changes(id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, "
        u"word TEXT NOT NULL, rule TEXT NOT NULL, http INTEGER NOT NULL, replies INTEGER NOT "
        u"NULL, png BLOB)"_s,
        u"CREATE TABLE IF NOT EXISTS failures(id INTEGER PRIMARY KEY, start_ms INTEGER NOT "
        u"NULL, end_ms INTEGER, text TEXT NOT NULL)"_s,
        u"PRAGMA user_version = %1"_s.arg(kJournalSchemaVersion)};
    if (!db.transaction())
        return failed(db.lastError());
    for (const QString& statement : schema) {
        if (!run(query, statement)) {
            const QSqlError error = query.lastError();
            db.rollback();
            return failed(error);
        }
    }
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return failed(error);
    }
    return true;
}

void JournalStore::readLastWord() {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!run(query, u"SELECT word FROM changes ORDER BY id DESC LIMIT 1"_s)) {
        const QSqlError error = query.lastError();
        query = QSqlQuery();
        close();
        if (faultOf(error) == JournalFault::Damaged)
            startOver(error.databaseText());
        else
            fail(error, 0);
        return;
    }
    const bool stored = query.next();
    const QString word = stored ? query.value(0).toString() : QString();
    // A change taken before the database could be read is none if it repeats the stored word.
    for (auto row = m_pending.begin(); row != m_pending.end(); ++row) {
        if (row->kind != Kind::Change || !row->previousUnknown)
            continue;
        row->previousUnknown = false;
        if (stored && row->word == word) {
            m_pendingPictureBytes -= row->png.size();
            m_pending.erase(row);
        }
        break;
    }
    if (!m_lastWordKnown && stored) {
        m_lastWord = word;
        m_lastWordKnown = true;
    }
}

void JournalStore::flush(qint64 nowMs) {
    if (m_pending.empty() || !m_open || (!m_failure.isEmpty() && nowMs < m_nextAttemptMs))
        return;
    if (writeRows()) {
        m_rowsWritten += qint64(m_pending.size());
        m_pending.clear();
        m_pendingPictureBytes = 0;
        succeed();
    } else {
        m_nextAttemptMs = nowMs + kRetryPauseMs;
    }
}

// All the rows waiting, in one transaction: either all are written or none.
bool JournalStore::writeRows() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    qint64 openFailureId = m_openFailureId;
    QSqlError error;
    bool written = db.transaction();
    if (!written)
        error = db.lastError();
    {
        QSqlQuery change(db);
        QSqlQuery failure(db);
        QSqlQuery ended(db);
        change.prepare(u"INSERT INTO changes(utc_ms, word, rule, http, replies, png) "
                       u"VALUES(?, ?, ?, ?, ?, ?)"_s);
        failure.prepare(u"INSERT INTO failures(start_ms, end_ms, text) VALUES(?, ?, ?)"_s);
        ended.prepare(u"UPDATE failures SET end_ms = ? WHERE id = ?"_s);
        for (auto row = m_pending.cbegin(); written && row != m_pending.cend(); ++row) {
            QSqlQuery* query = nullptr;
            switch (row->kind) {
            case Kind::Change:
                query = &change;
                change.addBindValue(row->utcMs);
                change.addBindValue(row->word);
                change.addBindValue(row->rule);
                change.addBindValue(row->http);
                change.addBindValue(row->replies);
                change.addBindValue(row->png);
                break;
            case Kind::FailureStart:
                query = &failure;
                failure.addBindValue(row->utcMs);
                failure.addBindValue(row->endMs ? QVariant(row->endMs)
                                                : QVariant(QMetaType::fromType<qint64>()));
                failure.addBindValue(row->word);
                break;
            case Kind::FailureEnd:
                if (openFailureId == 0)
                    continue; // its start was dropped, or a reopened database has none open
                query = &ended;
                ended.addBindValue(row->utcMs);
                ended.addBindValue(openFailureId);
                break;
            }
            written = query->exec();
            if (!written) {
                error = query->lastError();
                break;
            }
            if (row->kind == Kind::FailureStart)
                openFailureId = row->endMs ? 0 : query->lastInsertId().toLongLong();
            else if (row->kind == Kind::FailureEnd)
                openFailureId = 0;
        }
    }
    if (written && !db.commit()) {
        written = false;
        error = db.lastError();
    }
    if (written) {
        m_openFailureId = openFailureId;
        return true;
    }
    db.rollback();
    db = QSqlDatabase();
    if (faultOf(error) == JournalFault::Damaged) {
        close();
        startOver(error.databaseText());
        return m_open && writeRows();
    }
    fail(error, 0);
    return false;
}

void JournalStore::trimDatabase(const Limits& limits, qint64 nowMs) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    QSqlError error;
    const auto check = [&](bool done) {
        if (!done && error.type() == QSqlError::NoError)
            error =
                query.lastError().type() != QSqlError::NoError ? query.lastError() : db.lastError();
        return done;
    };
    bool done = check(db.transaction());
    if (done) {
        // The newest change stays whatever its age or size: it is the word the next run starts
        // from.
        query.prepare(u"DELETE FROM changes WHERE utc_ms < ? AND id < (SELECT max(id) FROM "
                      u"changes)"_s);
        query.addBindValue(nowMs - limits.keepMs);
        done = check(query.exec());
    }
    if (done) {
        query.prepare(u"DELETE FROM failures WHERE end_ms IS NOT NULL AND end_ms < ?"_s);
        query.addBindValue(nowMs - limits.keepMs);
        done = check(query.exec());
    }
    qint64 used = 0;
    if (done) {
        done = check(query.exec(u"SELECT (page_count - freelist_count) * page_size FROM "
                                u"pragma_page_count(), pragma_freelist_count(), "
                                u"pragma_page_size()"_s) &&
                     query.next());
        used = done ? query.value(0).toLongLong() : 0;
    }
    if (done && used > limits.keepBytes) {
        // The oldest changes whose rows add up to the excess, the newest spared.
        const qint64 excess = used - limits.keepBytes;
        done = check(query.exec(u"SELECT id, coalesce(length(png), 0) + length(word) + "
                                u"length(rule) FROM changes WHERE id < (SELECT max(id) FROM "
                                u"changes) ORDER BY id"_s));
        qint64 freed = 0;
        qint64 lastId = 0;
        while (done && freed < excess && query.next()) {
            lastId = query.value(0).toLongLong();
            freed += query.value(1).toLongLong() + kRowOverheadBytes;
        }
        query.finish();
        if (done && lastId > 0) {
            query.prepare(u"DELETE FROM changes WHERE id <= ?"_s);
            query.addBindValue(lastId);
            done = check(query.exec());
        }
    }
    if (done)
        done = check(db.commit());
    if (!done) {
        query = QSqlQuery();
        db.rollback();
        db = QSqlDatabase();
        fail(error, nowMs);
        return;
    }
    // The log is emptied into the file, which gives the trimmed pages back.
    query.exec(u"PRAGMA wal_checkpoint(TRUNCATE)"_s);
}

void JournalStore::fail(const QSqlError& error, qint64 nowMs) {
    QString detail = error.databaseText();
    if (detail.isEmpty())
        detail = error.text();
    const QString text = faultText(faultOf(error), detail);
    if (m_failure.isEmpty())
        consoleLine(consoleTime() + u" "_s + text);
    m_failure = text;
    m_failureDetail = detail;
    if (nowMs > 0)
        m_nextAttemptMs = nowMs + kRetryPauseMs;
}

void JournalStore::succeed() {
    if (!m_failure.isEmpty())
        consoleLine(consoleTime() + u" Journal written again: "_s + m_path);
    m_failure.clear();
}

// The database will not open as one: it is kept under a dated name and a new one is started.
void JournalStore::startOver(const QString& detail) {
    close();
    QString error;
    const QString moved = moveAside(m_path, &error);
    if (moved.isEmpty()) {
        const QString text = u"Journal not written: %1 is damaged (%2) and could not be moved "
                             u"aside (%3); capture goes on."_s.arg(m_path, detail, error);
        if (m_failure != text)
            consoleLine(consoleTime() + u" "_s + text);
        m_failure = text;
        m_failureDetail = u"damaged, and could not be moved aside: "_s + error;
        return;
    }
    m_movedAside = u"The journal could not be read (%1); it was kept as %2 and a new one "
                   u"started."_s.arg(detail, QFileInfo(moved).fileName());
    consoleLine(consoleTime() + u" "_s + m_movedAside + u" ("_s + moved + u")"_s);
    m_lastWordKnown = false;
    m_lastWord.clear();
    if (looksLikeDatabase(m_path)) // a new file; another damaged one would move aside for ever
        openDatabase();
}

// While nothing can be written, memory stays bounded: the oldest pictures go first, then the
// oldest rows.
void JournalStore::bound() {
    const bool over = m_pendingPictureBytes > kMaxPendingPictureBytes ||
                      qsizetype(m_pending.size()) > kMaxPendingRows;
    if (over && !m_droppedSaid) {
        m_droppedSaid = true;
        consoleLine(consoleTime() + u" Journal: too many changes wait to be written; the oldest "
                                    u"of them lose their pictures, then their rows."_s);
    }
    for (auto row = m_pending.begin();
         row != m_pending.end() && m_pendingPictureBytes > kMaxPendingPictureBytes; ++row) {
        m_pendingPictureBytes -= row->png.size();
        row->png = QByteArray();
    }
    while (qsizetype(m_pending.size()) > kMaxPendingRows) {
        m_pendingPictureBytes -= m_pending.front().png.size();
        m_pending.pop_front();
    }
}
