#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

class QSqlError;

// What the writer and the readers of the journal share: where it lives, how a connection is
// opened, and what a failed call means to the user. A connection belongs to the thread that
// opened it.

// $XDG_DATA_HOME/sovra/journal.sqlite.
QString defaultJournalFile();

// How a database call went wrong, as far as the user is concerned.
enum class JournalFault {
    None,
    Locked,     // another program holds the database
    Unwritable, // the folder or the file may not be written
    Full,       // the disk is full
    Damaged,    // not a database, or a damaged one: it is moved aside
    Other,
};
JournalFault faultOf(const QSqlError& error);

// The text of a fault for the panel and the console, with the database's own words.
QString faultText(JournalFault fault, const QString& detail);

// False when the file holds something other than an SQLite database (an empty file is one: a new
// database starts in it).
bool looksLikeDatabase(const QString& path);

// Where a damaged journal goes: "<path>.damaged-YYYYMMDD-HHMMSS" at the local time given.
QString damagedPath(const QString& path, const QDateTime& when);

// Moves the database and its -wal and -shm files aside under damagedPath(); never deletes
// anything. The name moved to, or empty with why in error.
QString moveAside(const QString& path, QString* error);

// Opens path under the connection name on this thread. readOnly: never creates or writes the
// file. Returns the connection; check isOpen() and lastError().
QSqlDatabase openJournalConnection(const QString& path, const QString& name, bool readOnly);

// Closes and forgets the connection of that name, opened on this thread.
void closeJournalConnection(const QString& name);

// The schema's version this program writes (PRAGMA user_version; see journal_schema.h).
constexpr int kJournalSchemaVersion = 2;
