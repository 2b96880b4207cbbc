/*
 * Writes waiting rows to the journal and reads each chart's latest word back, on a connection the
 * caller has opened. insertRows() walks the rows once inside a transaction, binding them to one of
 * three prepared statements, and carries the ids of unfinished spells from their start to their
 * end. The caller keeps that map between calls.
 */
#include "record/journal_rows_sql.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// The columns are NOT NULL.
QString notNull(const QString& text) {
    // Qt binds a null QString as SQL NULL, which would make the whole batch fail.
    return text.isNull() ? u""_s : text;
}

} // namespace

QHash<QString, QString> readStoredWords(QSqlDatabase& db, QSqlError* error) {
    QHash<QString, QString> words;
    QSqlQuery query(db);
    if (!query.exec(u"SELECT chart, word FROM changes WHERE id IN (SELECT max(id) FROM changes "
                    u"GROUP BY chart)"_s)) {
        *error = query.lastError();
        return words;
    }
    // next() is false at the end and on a failure alike, so the error is read after the loop; on
    // an error the words may be incomplete.
    while (query.next())
        words.insert(chartKey(query.value(0).toString()), query.value(1).toString());
    *error = query.lastError();
    return words;
}

// Touches every open spell in the table, so it belongs before this run writes its own. One begun
// at 5000 then reads as 5000 to 5000.
void closeLeftoverSpells(QSqlDatabase& db) {
    QSqlQuery(db).exec(u"UPDATE failures SET end_ms = start_ms WHERE end_ms IS NULL"_s);
}

QSqlError insertRows(QSqlDatabase& db, const std::deque<PendingRow>& rows,
                     QHash<QString, qint64>& openSpells) {
    using Kind = PendingRow::Kind;
    // A copy, because ids given out in a transaction that is rolled back must not reach the
    // caller, who sends the same rows again.
    QHash<QString, qint64> open = openSpells;
    QSqlError error;
    bool written = db.transaction();
    if (!written)
        error = db.lastError();
    {
        QSqlQuery change(db);
        QSqlQuery failure(db);
        QSqlQuery ended(db);
        change.prepare(u"INSERT INTO changes(utc_ms, chart, word, rule, http, replies, png) "
                       u"VALUES(?, ?, ?, ?, ?, ?, ?)"_s);
        failure.prepare(
            u"INSERT INTO failures(start_ms, end_ms, text, chart) VALUES(?, ?, ?, ?)"_s);
        ended.prepare(u"UPDATE failures SET end_ms = ? WHERE id = ?"_s);
        for (auto row = rows.cbegin(); written && row != rows.cend(); ++row) {
            const QString key = chartKey(row->chart);
            QSqlQuery* query = nullptr;
            switch (row->kind) {
            case Kind::Change:
                query = &change;
                change.addBindValue(row->utcMs);
                change.addBindValue(notNull(row->chart));
                change.addBindValue(notNull(row->word));
                change.addBindValue(notNull(row->rule));
                change.addBindValue(row->http);
                change.addBindValue(row->replies);
                change.addBindValue(row->png);
                break;
            case Kind::FailureStart:
                query = &failure;
                failure.addBindValue(row->utcMs);
                failure.addBindValue(row->endMs ? QVariant(row->endMs)
                                                : QVariant(QMetaType::fromType<qint64>()));
                failure.addBindValue(notNull(row->word));
                failure.addBindValue(notNull(row->chart));
                break;
            case Kind::FailureEnd:
                if (open.value(key) == 0)
                    continue; // its start was dropped, or a reopened database has none open
                query = &ended;
                ended.addBindValue(row->utcMs);
                ended.addBindValue(open.value(key));
                break;
            }
            written = query->exec();
            if (!written) {
                error = query->lastError();
                break;
            }
            // A start stored without an end leaves its id, say 7, for an end later in this batch
            // or in another, which then updates row 7. A spell stored complete leaves 0, so an end
            // for it would be skipped like one with no entry.
            if (row->kind == Kind::FailureStart)
                open.insert(key, row->endMs ? 0 : query->lastInsertId().toLongLong());
            else if (row->kind == Kind::FailureEnd)
                open.remove(key);
        }
    }
    if (written && !db.commit()) {
        written = false;
        error = db.lastError();
    }
    if (written) {
        openSpells = open;
        return {};
    }
    db.rollback();
    return error;
}
