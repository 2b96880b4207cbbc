#include "record/journal_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// SQLite's primary result codes (sqlite3.h), as Qt's driver hands them on.
constexpr int kPerm = 3;
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kReadOnly = 8;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantOpen = 14;
constexpr int kNotADatabase = 26;

// How long a write waits for another program's lock before the journal calls itself locked: short,
// as the writer thread must go on with the next rows.
constexpr int kBusyTimeoutMs = 250;

} // namespace

QString defaultJournalFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           u"/sovra/journal.sqlite"_s;
}

JournalFault faultOf(const QSqlError& error) {
    if (error.type() == QSqlError::NoError)
        return JournalFault::None;
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff; // extended codes keep the primary
    if (!ok) {
        // Qt's driver gives no code for a failed commit; SQLite's own message tells the kind.
        const QString text = error.databaseText();
        if (text.contains(u"disk is full"_s))
            return JournalFault::Full;
        if (text.contains(u"is locked"_s) || text.contains(u"is busy"_s))
            return JournalFault::Locked;
        if (text.contains(u"readonly"_s) || text.contains(u"unable to open"_s))
            return JournalFault::Unwritable;
        if (text.contains(u"not a database"_s) || text.contains(u"malformed"_s))
            return JournalFault::Damaged;
        return JournalFault::Other;
    }
    switch (code) {
    case kBusy:
    case kLocked:
        return JournalFault::Locked;
    case kPerm:
    case kReadOnly:
    case kCantOpen:
        return JournalFault::Unwritable;
    case kFull:
        return JournalFault::Full;
    case kCorrupt:
    case kNotADatabase:
        return JournalFault::Damaged;
    default:
        return JournalFault::Other;
    }
}

QString faultText(JournalFault fault, const QString& detail) {
    switch (fault) {
    case JournalFault::None:
        return QString();
    case JournalFault::Locked:
        return u"Journal not written: another program holds the database (%1); capture goes on "
               u"and the changes are written when it lets go."_s.arg(detail);
    case JournalFault::Unwritable:
        return u"Journal not written: the database may not be written (%1); capture goes on."_s.arg(
            detail);
    case JournalFault::Full:
        return u"Journal not written: the disk is full (%1); capture goes on."_s.arg(detail);
    case JournalFault::Damaged:
        return u"Journal not written: the database is damaged (%1); capture goes on."_s.arg(detail);
    case JournalFault::Other:
        break;
    }
    return u"Journal not written (%1); capture goes on."_s.arg(detail);
}

bool looksLikeDatabase(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true; // not there, or not readable: opening it tells the rest
    const QByteArray head = file.read(16);
    return head.isEmpty() || head == QByteArray("SQLite format 3\0", 16);
}

QString damagedPath(const QString& path, const QDateTime& when) {
    return path + u".damaged-"_s + when.toString(u"yyyyMMdd-HHmmss"_s);
}

QString moveAside(const QString& path, QString* error) {
    // A second damaged file within the same second gets a number rather than taking the name.
    QString target = damagedPath(path, QDateTime::currentDateTime());
    for (int n = 2; QFileInfo::exists(target) || QFileInfo::exists(target + u"-wal"_s); ++n)
        target = damagedPath(path, QDateTime::currentDateTime()) + u"-"_s + QString::number(n);
    if (!QFile::rename(path, target)) {
        QFile file(path);
        file.rename(target); // for its reason
        *error = file.errorString();
        return QString();
    }
    for (const QString& suffix : {u"-wal"_s, u"-shm"_s}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, target + suffix);
    }
    return target;
}

QSqlDatabase openJournalConnection(const QString& path, const QString& name, bool readOnly) {
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, name);
    db.setDatabaseName(path);
    db.setConnectOptions(u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(kBusyTimeoutMs));
    if (!readOnly)
        QDir().mkpath(QFileInfo(path).absolutePath());
    // A reader opens the file as the writer does, which lets it replay the log a killed writer
    // left (an SQLite connection opened read-only cannot), and then refuses to write.
    if (db.open() && readOnly)
        QSqlQuery(db).exec(u"PRAGMA query_only = ON"_s);
    return db;
}

void closeJournalConnection(const QString& name) {
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
