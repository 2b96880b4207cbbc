#pragma once

#include <QSqlError>
#include <QtGlobal>

class QSqlDatabase;

// How much of the journal is kept (journal_keep_days, journal_keep_mb).
struct JournalLimits {
    qint64 keepMs = 0;    // changes and ended spells older than this go
    qint64 keepBytes = 0; // and the oldest changes while the database is larger
};

// Trims the journal on the writer's connection to the limits at nowMs, in one transaction, and
// gives the pages freed back to the file system. The newest change of every chart stays whatever
// its age or size: it is the word that chart's next run starts from. The error of the call that
// failed (nothing trimmed), or none.
QSqlError trimJournal(QSqlDatabase& db, const JournalLimits& limits, qint64 nowMs);
