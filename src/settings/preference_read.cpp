#include "settings/preference_read.h"

#include "core/console_line.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSettings>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Longer than the coarsest step in which a file system records when a file changed (FAT: 2 s).
constexpr qint64 kSettledNs = 2'000'000'000;

qint64 nanoseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// What stat() tells of one file: equal stamps mean the file was not touched in between, as long
// as it had last changed well before the first stamp was taken (see kSettledNs).
struct FileStamp {
    int error = 0; // errno of stat(), 0 when the file is there
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return {errno};
    return {0,
            info.st_dev,
            info.st_ino,
            info.st_size,
            info.st_mode,
            nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

// Every file a preference may be taken from: the program's own file first, then the fallbacks
// QSettings consults (organisation-wide, then system-wide).
QList<QByteArray> preferenceFiles(const QString& organization, const QString& application) {
    QList<QByteArray> files;
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        for (const QString& name : {application, QString()}) {
            const QSettings settings(QSettings::NativeFormat, scope, organization, name);
            files.append(QFile::encodeName(settings.fileName()));
        }
    }
    return files;
}

// The one place the file is read. QSettings tells a damaged or unreadable file only to the
// instance that reads it first after it changed.
QVariant readFresh(const QString& key, bool& reported) {
    QSettings settings;
    const QVariant value = settings.value(key);
    if (settings.status() == QSettings::NoError) {
        reported = false;
    } else if (!reported) {
        reported = true;
        consoleLine(settings.status() == QSettings::AccessError
                        ? u"Settings could not be read from %1; the defaults are used."_s.arg(
                              settings.fileName())
                        : u"Settings file %1 is damaged; what cannot be read takes its default, "
                          u"and the file is kept as it is until a setting is changed."_s.arg(
                              settings.fileName()));
    }
    return value;
}

// The values read so far, kept while the files they came from stay as they were. A read costs a
// stat() of the program's own file instead of a QSettings (which looks at every file it may read,
// converts their times to local time and takes its own locks), so an edit of that file, by this
// program or by hand, is seen at the next read as before. The fallback files, which this program
// never writes, are looked at once a second.
class PreferenceCache {
public:
    QVariant value(const QString& key) {
        QMutexLocker lock(&m_mutex);
        const QString organization = QCoreApplication::organizationName();
        const QString application = QCoreApplication::applicationName();
        if (organization != m_organization || application != m_application || m_files.isEmpty()) {
            m_organization = organization;
            m_application = application;
            m_files = preferenceFiles(organization, application);
            m_stamps = QList<FileStamp>(m_files.size(), FileStamp{-1}); // never a real stamp
            m_fallbacksLookedAt.invalidate();
        }

        // Stamped before the values are read: a change in between shows at the next read.
        bool changed = false;
        const auto look = [&](qsizetype file) {
            const FileStamp stamp = stampOf(m_files[file]);
            if (stamp != m_stamps[file]) {
                m_stamps[file] = stamp;
                changed = true;
            }
        };
        look(0);
        if (!m_fallbacksLookedAt.isValid() || m_fallbacksLookedAt.hasExpired(kFallbackLookMs)) {
            for (qsizetype file = 1; file < m_files.size(); ++file)
                look(file);
            m_fallbacksLookedAt.start();
        }
        if (changed || !m_settled) {
            m_values.clear();
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            // A file changed moments ago may change again within the same recorded instant, so
            // its values are read afresh until it has been left alone for a while.
            m_settled = std::all_of(m_stamps.cbegin(), m_stamps.cend(), [&now](const FileStamp& s) {
                return s.error != 0 || nanoseconds(now) - s.changedNs >= kSettledNs;
            });
        }

        if (const auto found = m_values.constFind(key); found != m_values.constEnd()) {
            m_reported = false; // as a fresh QSettings on an unchanged file: no error
            return *found;
        }
        QVariant value = readFresh(key, m_reported);
        m_values.insert(key, value);
        return value;
    }

private:
    static constexpr qint64 kFallbackLookMs = 1000;

    QMutex m_mutex;
    QString m_organization;
    QString m_application;
    QList<QByteArray> m_files; // the program's own first
    QList<FileStamp> m_stamps; // of m_files, as last looked at
    QElapsedTimer m_fallbacksLookedAt;
    bool m_settled = false;
    QHash<QString, QVariant> m_values;
    bool m_reported = false; // the console has been told the file is bad
};

} // namespace

QVariant readPreference(const QString& key) {
    static PreferenceCache cache;
    return cache.value(key);
}
