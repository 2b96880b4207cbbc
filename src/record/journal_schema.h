#pragma once

#include <QSqlError>
#include <QString>

class QSqlDatabase;

// The journal's tables on the writer's connection: created in a new database, brought up to date
// in one an earlier version of the program wrote, checked in one this version wrote. The version
// is the database's PRAGMA user_version:
//   0  a new file: the tables are created;
//   1  before charts: changes and failures without a chart, which gains the column; every row
//      written then takes the first chart's name;
//   2  (kJournalSchemaVersion) with the chart on every row.

struct JournalSchemaOutcome {
    enum Result {
        Ready,           // rows can be written
        Newer,           // written by a newer version of the program: left alone
        Failed,          // the database could not be asked or set up; error says why
        MigrationFailed, // the tables of an earlier version could not be brought up to date
    };
    Result result = Failed;
    QSqlError error;
};

// Sets the connection up (WAL) and creates or brings up to date the tables, in one transaction:
// a database is either left as it was or fully of the current version. firstChart: the name the
// rows of a journal from before charts take.
JournalSchemaOutcome prepareJournalSchema(QSqlDatabase& db, const QString& firstChart);
