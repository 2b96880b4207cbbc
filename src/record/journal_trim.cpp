#include "record/journal_trim.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// A row's weight in the database besides its picture: its numbers, its texts and the b-tree's
// bookkeeping, near enough to choose what to trim.
constexpr qint64 kRowOverheadBytes = 64;

// The changes that stay whatever the limits: the newest of each chart.
const QString kNotNewest = u"id NOT IN (SELECT max(id) FROM changes GROUP BY chart)"_s;

} // namespace

QSqlError trimJournal(QSqlDatabase& db, const JournalLimits& limits, qint64 nowMs) {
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
        query.prepare(u"DELETE FROM changes WHERE utc_ms < ? AND "_s + kNotNewest);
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
        // The oldest changes whose rows add up to the excess, the newest of each chart spared.
        const qint64 excess = used - limits.keepBytes;
        done = check(query.exec(u"SELECT id, coalesce(length(png), 0) + length(word) + "
                                u"length(rule) FROM changes WHERE "_s +
                                kNotNewest + u" ORDER BY id"_s));
        qint64 freed = 0;
        qint64 lastId = 0;
        while (done && freed < excess && query.next()) {
            lastId = query.value(0).toLongLong();
            freed += query.value(1).toLongLong() + kRowOverheadBytes;
        }
        query.finish();
        if (done && lastId > 0) {
            query.prepare(u"DELETE FROM changes WHERE id <= ? AND "_s + kNotNewest);
            query.addBindValue(lastId);
            done = check(query.exec());
        }
    }
    if (done)
        done = check(db.commit());
    if (!done) {
        query = QSqlQuery();
        db.rollback();
        return error;
    }
    // The log is emptied into the file, which gives the trimmed pages back.
    query.exec(u"PRAGMA wal_checkpoint(TRUNCATE)"_s);
    return {};
}
