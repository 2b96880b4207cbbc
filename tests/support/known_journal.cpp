/*
 * Writes chosen rows into an SQLite journal file without the program's own writer. The constructor
 * and the writing methods hand a lambda to one helper, which opens a connection, runs the lambda
 * on a query, reports a failure and takes the connection down again, so nothing stays open between
 * calls. The tables must exist, normally from the constructor, before rows can be added or
 * changed. Two static helpers make rows and pictures to feed to append().
 */
#include "known_journal.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// Runs work on a connection of its own to path; false, with a warning, when anything fails.
template <typename Work> bool onConnection(const QString& path, Work work) {
    static int serial = 0;
    // addDatabase() would replace a connection of the same name, so each run takes a new number.
    const QString name = u"known-journal-%1"_s.arg(++serial);
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
        db.setDatabaseName(path);
        if (!db.open()) {
            qWarning("KnownJournal: %s", qPrintable(db.lastError().text()));
        } else {
            QSqlQuery query(db);
            done = work(db, query);
            if (!done)
                qWarning("KnownJournal: %s", qPrintable(query.lastError().text()));
            query.finish();
            db.close();
        }
    }
    // Qt wants no QSqlDatabase or QSqlQuery left on a connection when it is removed; the inner
    // block has destroyed both by here.
    QSqlDatabase::removeDatabase(name);
    return done;
}

} // namespace

KnownJournal::KnownJournal(QString path) : m_path(std::move(path)) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    m_valid = onConnection(m_path, [](QSqlDatabase&, QSqlQuery& query) {
        // They run in this order: the index needs its table, and user_version is set only once the
        // rest has worked. IF NOT EXISTS keeps the rows of a journal that is already there.
        const QStringList statements = {
            u"PRAGMA journal_mode = WAL"_s,
            u"CREATE TABLE IF NOT EXISTS changes(id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, "
            u"word TEXT NOT NULL, rule TEXT NOT NULL, http INTEGER NOT NULL, "
            u"replies INTEGER NOT NULL, png BLOB, "
            u"chart TEXT NOT NULL DEFAULT '' COLLATE NOCASE)"_s,
            u"CREATE TABLE IF NOT EXISTS failures(id INTEGER PRIMARY KEY, "
            u"start_ms INTEGER NOT NULL, end_ms INTEGER, text TEXT NOT NULL, "
            u"chart TEXT NOT NULL DEFAULT '' COLLATE NOCASE)"_s,
            u"CREATE INDEX IF NOT EXISTS changes_by_chart ON changes(chart, id)"_s,
            u"PRAGMA user_version = 2"_s,
        };
        for (const QString& statement : statements) {
            if (!query.exec(statement))
                return false;
        }
        return true;
    });
}

bool KnownJournal::append(const QList<ChangeRow>& rows, const QList<QByteArray>& pngs) {
    return onConnection(m_path, [&](QSqlDatabase& db, QSqlQuery& query) {
        // Leaving early skips commit(); closing the connection then rolls back, so a failed row
        // takes the earlier ones with it.
        if (!db.transaction())
            return false;
        if (!query.prepare(u"INSERT INTO changes(id, utc_ms, word, rule, http, replies, png, "
                           u"chart) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"_s))
            return false;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const ChangeRow& row = rows.at(i);
            const QByteArray png = i < pngs.size() ? pngs.at(i) : QByteArray();
            // NULL for an INTEGER PRIMARY KEY makes SQLite choose the id itself.
            query.addBindValue(row.id > 0 ? QVariant(row.id) : QVariant());
            query.addBindValue(row.utcMs);
            query.addBindValue(row.word);
            query.addBindValue(row.rule.isNull() ? u""_s : row.rule); // never NULL
            query.addBindValue(row.http);
            query.addBindValue(row.replies);
            query.addBindValue(png.isEmpty() ? QVariant() : QVariant(png));
            // A null QString would be bound as NULL, which the NOT NULL column refuses; the
            // DEFAULT counts only when the column is left out of the INSERT.
            query.addBindValue(row.chart.isNull() ? u""_s : row.chart);
            if (!query.exec())
                return false;
        }
        return db.commit();
    });
}

bool KnownJournal::appendFailures(const QList<FailureRow>& spells) {
    return onConnection(m_path, [&](QSqlDatabase& db, QSqlQuery& query) {
        if (!db.transaction())
            return false;
        if (!query.prepare(u"INSERT INTO failures(id, start_ms, end_ms, text, chart) VALUES (?, "
                           u"?, ?, ?, ?)"_s))
            return false;
        for (const FailureRow& spell : spells) {
            query.addBindValue(spell.id > 0 ? QVariant(spell.id) : QVariant());
            query.addBindValue(spell.startUtcMs);
            // An end of 0 or less is stored as NULL until endFailure() fills it in.
            query.addBindValue(spell.endUtcMs > 0 ? QVariant(spell.endUtcMs) : QVariant());
            query.addBindValue(spell.text);
            query.addBindValue(spell.chart.isNull() ? u""_s : spell.chart);
            if (!query.exec())
                return false;
        }
        return db.commit();
    });
}

bool KnownJournal::endFailure(qint64 id, qint64 endUtcMs) {
    return onConnection(m_path, [&](QSqlDatabase&, QSqlQuery& query) {
        if (!query.prepare(u"UPDATE failures SET end_ms = ? WHERE id = ?"_s))
            return false;
        query.addBindValue(endUtcMs);
        query.addBindValue(id);
        // An unknown id updates no row, which is no SQL error, so the count has to tell.
        return query.exec() && query.numRowsAffected() == 1;
    });
}

bool KnownJournal::execute(const QString& statement) {
    return onConnection(m_path,
                        [&](QSqlDatabase&, QSqlQuery& query) { return query.exec(statement); });
}

QList<ChangeRow> KnownJournal::generated(int count, qint64 firstUtcMs) {
    static const QStringList words = {u"BUY"_s, u"SELL"_s, u"HOLD"_s};
    QList<ChangeRow> rows;
    rows.reserve(count);
    for (int i = 1; i <= count; ++i) {
        // Row 1 is SELL at firstUtcMs with 2 replies, since 1 % 3 picks words[1] and 1 % 7 + 1 is
        // 2; row 3 is BUY, 120,000 ms later, with 4. The qint64 cast keeps long runs from
        // overflowing int.
        rows.append({i, firstUtcMs + qint64(i - 1) * 60'000, words.at(i % words.size()),
                     u"R%1"_s.arg(i), 200, i % 7 + 1});
    }
    return rows;
}

QByteArray KnownJournal::solidPng(QSize size, QColor colour) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}
