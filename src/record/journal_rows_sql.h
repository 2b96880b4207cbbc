#pragma once

#include "record/pending_rows.h"

#include <QHash>
#include <QSqlError>
#include <QString>
#include <deque>

class QSqlDatabase;

// The statements that write the journal's rows and read back what the writer goes on from, on
// the writer's connection.

// The word of every chart's newest change, by chartKey(); an error when it cannot be read.
QHash<QString, QString> readStoredWords(QSqlDatabase& db, QSqlError* error);

// A spell a killed run left open ended when that run did, which is not known: it is kept as a
// mark at its start rather than lasting for ever.
void closeLeftoverSpells(QSqlDatabase& db);

// Writes rows, oldest first, in one transaction: either all or none. openSpells: by chartKey(),
// the spell written whose end is still to come; changed only when the rows were written. The
// error of the call that failed, or none.
QSqlError insertRows(QSqlDatabase& db, const std::deque<PendingRow>& rows,
                     QHash<QString, qint64>& openSpells);
