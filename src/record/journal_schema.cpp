#include "record/journal_schema.h"

#include "record/journal_database.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// A chart's name compares ignoring case, as chart names are unique. The name of the first chart
// is written as a literal: SQL binds no values in a statement that defines a table.
QString chartColumn(const QString& defaultName) {
    QString quoted = defaultName;
    quoted.replace(u"'"_s, u"''"_s);
    return u"chart TEXT NOT NULL DEFAULT '%1' COLLATE NOCASE"_s.arg(quoted);
}

// A history page of one chart, and the newest row of each, without reading every row.
const QString kChartIndex = u"CREATE INDEX IF NOT EXISTS changes_by_chart ON changes(chart, id)"_s;

QStringList createStatements() {
    return {u"CREATE TABLE IF NOT EXISTS changes(id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, "
            u"word TEXT NOT NULL, rule TEXT NOT NULL, http INTEGER NOT NULL, replies INTEGER NOT "
            u"NULL, png BLOB, %1)"_s.arg(chartColumn(QString())),
            u"CREATE TABLE IF NOT EXISTS failures(id INTEGER PRIMARY KEY, start_ms INTEGER NOT "
            u"NULL, end_ms INTEGER, text TEXT NOT NULL, %1)"_s.arg(chartColumn(QString())),
            kChartIndex};
}

// From version 1: the column's default is the first chart's name, which SQLite gives every row
// already there without rewriting one (the pictures stay where they are). Building the index
// reads every row's page, so a damaged table fails here rather than later.
QStringList chartsStatements(const QString& firstChart) {
    return {u"ALTER TABLE changes ADD COLUMN "_s + chartColumn(firstChart),
            u"ALTER TABLE failures ADD COLUMN "_s + chartColumn(firstChart), kChartIndex};
}

// Runs the statements and sets the version in one transaction; the error of the one that failed.
QSqlError runInTransaction(QSqlDatabase& db, QStringList statements) {
    statements.append(u"PRAGMA user_version = %1"_s.arg(kJournalSchemaVersion));
    if (!db.transaction())
        return db.lastError();
    QSqlQuery query(db);
    for (const QString& statement : std::as_const(statements)) {
        if (!query.exec(statement)) {
            const QSqlError error = query.lastError();
            query = QSqlQuery();
            db.rollback();
            return error;
        }
    }
    query = QSqlQuery();
    if (!db.commit()) {
        const QSqlError error = db.lastError();
        db.rollback();
        return error;
    }
    return {};
}

} // namespace

JournalSchemaOutcome prepareJournalSchema(QSqlDatabase& db, const QString& firstChart) {
    QSqlQuery query(db);
    if (!query.exec(u"PRAGMA user_version"_s) || !query.next())
        return {JournalSchemaOutcome::Failed, query.lastError()};
    const int version = query.value(0).toInt();
    if (version > kJournalSchemaVersion)
        return {JournalSchemaOutcome::Newer, {}};
    // Trimmed pages go back to the file system at the trim's commit (only inserts come between
    // trims, which free nothing): only a database not yet written can be told so, before the log
    // is switched on.
    if (version == 0)
        query.exec(u"PRAGMA auto_vacuum = FULL"_s);
    if (!query.exec(u"PRAGMA journal_mode = WAL"_s))
        return {JournalSchemaOutcome::Failed, query.lastError()};
    query.exec(u"PRAGMA synchronous = NORMAL"_s); // WAL keeps every commit through a crash
    query = QSqlQuery();
    if (version == kJournalSchemaVersion)
        return {JournalSchemaOutcome::Ready, {}};
    if (version == 0) {
        const QSqlError error = runInTransaction(db, createStatements());
        return {error.type() == QSqlError::NoError ? JournalSchemaOutcome::Ready
                                                   : JournalSchemaOutcome::Failed,
                error};
    }
    const QSqlError error = runInTransaction(db, chartsStatements(firstChart));
    return {error.type() == QSqlError::NoError ? JournalSchemaOutcome::Ready
                                               : JournalSchemaOutcome::MigrationFailed,
            error};
}
