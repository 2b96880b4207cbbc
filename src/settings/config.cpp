#include "settings/config.h"

#include "core/console_line.h"
#include "core/single_thread_pool.h"
#include "settings/preference_read.h"
#include "settings/secret_store.h"
#include "settings/setting_value.h"
#include "settings/window_identity.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>
#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kServerUrlKey = u"server_url"_s;
const QString kAccountIdKey = u"account_id"_s;
const QString kDeviceIdKey = u"device_id"_s;
const QString kIntervalKey = u"interval_sec"_s;
const QString kRegionXKey = u"region_x"_s;
const QString kRegionYKey = u"region_y"_s;
const QString kRegionWKey = u"region_w"_s;
const QString kRegionHKey = u"region_h"_s;
const QString kTerminalFoldersKey = u"terminal_folders"_s;
const QString kNoReplyAfterKey = u"no_reply_after_sec"_s;
const QString kNotifyOnChangeKey = u"notify_on_change"_s;
const QString kNotifyOnFailureKey = u"notify_on_failure"_s;
const QString kKeepRunningInTrayKey = u"keep_running_in_tray"_s;
const QString kSignalBoardGeometryKey = u"signal_board_geometry"_s;
const QString kSignalBoardOnTopKey = u"signal_board_on_top"_s;
const QString kJournalKeepDaysKey = u"journal_keep_days"_s;
const QString kJournalKeepMbKey = u"journal_keep_mb"_s;
const QString kRegionDisplayKey = u"region_display"_s;
const QString kRegionScaleKey = u"region_scale"_s;
const QString kRegionWindowKey = u"region_window"_s;
const QString kRegionAnchorKey = u"region_anchor_window"_s;
const QString kSendNothingWhenCoveredKey = u"send_nothing_when_covered"_s;
// The first chart's name; a further chart's is kChartNameKey in its group.
const QString kFirstChartNameKey = u"chart_name"_s;
const QString kChartNameKey = u"name"_s;
const QString kChartGroupPrefix = u"chart_"_s;
// The keys a further chart has of its own, in its group; every other setting is shared.
const QStringList kChartKeys{kChartNameKey,    kIntervalKey,    kRegionXKey,       kRegionYKey,
                             kRegionWKey,      kRegionHKey,     kRegionDisplayKey, kRegionScaleKey,
                             kRegionWindowKey, kRegionAnchorKey};

// Settings written but not yet saved, the newest value per key: every reader sees a change the
// moment it is made, while the file is written on a thread of its own.
class PendingWrites {
public:
    quint64 add(const QString& key, const QVariant& value) {
        QMutexLocker lock(&m_mutex);
        const quint64 serial = ++m_serial;
        m_values.insert(key, {value, serial});
        return serial;
    }
    std::optional<QVariant> value(const QString& key) const {
        QMutexLocker lock(&m_mutex);
        const auto found = m_values.constFind(key);
        return found == m_values.constEnd() ? std::nullopt : std::optional(found->first);
    }
    void clear() {
        QMutexLocker lock(&m_mutex);
        m_values.clear();
    }
    // The write numbered serial is on disk: its value is the file's now, unless a newer one waits.
    void saved(const QString& key, quint64 serial) {
        QMutexLocker lock(&m_mutex);
        const auto found = m_values.constFind(key);
        if (found != m_values.constEnd() && found->second == serial)
            m_values.erase(found);
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, std::pair<QVariant, quint64>> m_values;
    quint64 m_serial = 0;
};

PendingWrites& pendingWrites() {
    static PendingWrites pending;
    return pending;
}

// Writes one at a time, in the order they were made. Last on the way out, so nothing written is
// lost when the program ends: the work of any other thread may still change a setting.
constexpr int kSettingsWriterRank = 50;

QThreadPool& settingsWriter() {
    static QThreadPool* const pool =
        makeSingleThreadPool(u"settings writer"_s, kSettingsWriterRank);
    return *pool;
}

QVariant readSetting(const QString& key) {
    if (std::optional<QVariant> pending = pendingWrites().value(key))
        return *pending;
    return readPreference(key);
}

// A value of the wrong type (a list, a group, unparsable or non-finite text) reads as the default;
// the file is left as it is.
QString readText(const QString& key, const QString& fallback) {
    return settingText(readSetting(key), fallback);
}

double readNumber(const QString& key, double fallback) {
    return settingNumber(readSetting(key), fallback);
}

// A number from least to most; any other value that is there (out of range, text, a list, not
// finite) reads as fallback, and the console says so once per key and process, not at every read.
double readBounded(const QString& key, double least, double most, double fallback) {
    const QVariant stored = readSetting(key);
    if (!stored.isValid())
        return fallback;
    const double value = settingNumber(stored, qQNaN());
    if (value >= least && value <= most) // false for NaN
        return value;
    static QMutex mutex;
    static QSet<QString> told;
    QMutexLocker lock(&mutex);
    if (!told.contains(key)) {
        told.insert(key);
        consoleLine(
            u"Setting %1 in %2 is not a number from %3 to %4; the default, %5, is used."_s.arg(
                key, QSettings().fileName(), QString::number(least), QString::number(most),
                QString::number(fallback)));
    }
    return fallback;
}

// On the writer thread. One console line when writing starts to fail, and again only after a
// write has succeeded. A damaged file is rewritten whole by the first change.
// An invalid value removes the key.
void save(const QString& key, const QVariant& value, quint64 serial) {
    static QAtomicInt failing = 0;
    QSettings settings;
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.sync();
    bool saved = settings.status() == QSettings::NoError;
    if (settings.status() == QSettings::FormatError) { // that is the old file's state: look again
        const QSettings written;
        saved = written.status() == QSettings::NoError && written.contains(key) == value.isValid();
    }
    if (saved) {
        failing.storeRelaxed(0);
        pendingWrites().saved(key, serial);
    } else if (failing.testAndSetRelaxed(0, 1)) {
        consoleLine(u"Settings could not be saved to %1; changes last only until the program "
                    u"quits."_s.arg(settings.fileName()));
    }
}

// The value counts from now on; the file follows on the writer thread, so the GUI thread never
// waits for the disk at a keystroke or a slider step.
void write(const QString& key, const QVariant& value) {
    const quint64 serial = pendingWrites().add(key, value);
    QThreadPool& writer = settingsWriter();
    writer.start([key, value, serial] { save(key, value, serial); });
}

} // namespace

void Config::waitForSavedSettings() {
    settingsWriter().waitForDone();
}

void Config::forgetUnsavedSettings() {
    waitForSavedSettings();
    pendingWrites().clear();
}

void Config::setApplicationIdentity() {
    QCoreApplication::setOrganizationName(u"sovra"_s);
    QCoreApplication::setApplicationName(u"sovra-capture"_s);
}

QString Config::defaultServerUrl() {
    return QStringLiteral(SOVRA_DEFAULT_SERVER_URL);
}

QString Config::makeDeviceId() {
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return u"mac-"_s + uuid.left(10);
}

Config::Config(QObject* parent) : Config(SecretStore::shared(), parent) {}

Config::Config(SecretStore& secrets, QObject* parent) : Config(secrets, QString(), parent) {}

Config::Config(SecretStore& secrets, QString chartGroup, QObject* parent)
    : QObject(parent), m_secrets(&secrets), m_deviceIdDefault(makeDeviceId()),
      m_chartGroup(std::move(chartGroup)) {}

QString Config::chartKey(const QString& key) const {
    return m_chartGroup.isEmpty() ? key : m_chartGroup + u'/' + key;
}

QString Config::chartName() const {
    return readText(m_chartGroup.isEmpty() ? kFirstChartNameKey : chartKey(kChartNameKey),
                    QString());
}
void Config::setChartName(const QString& value) {
    write(m_chartGroup.isEmpty() ? kFirstChartNameKey : chartKey(kChartNameKey), value);
}

QString Config::chartGroupName(int number) {
    return kChartGroupPrefix + QString::number(number);
}

QStringList Config::storedChartGroups() {
    QList<std::pair<int, QString>> numbered;
    const QSettings settings;
    for (const QString& group : settings.childGroups()) {
        if (!group.startsWith(kChartGroupPrefix))
            continue;
        bool isNumber = false;
        const int number = group.mid(kChartGroupPrefix.size()).toInt(&isNumber);
        if (isNumber && number >= 2 && group == chartGroupName(number))
            numbered.append({number, group});
    }
    std::sort(numbered.begin(), numbered.end());
    QStringList groups;
    for (const auto& entry : numbered)
        groups.append(entry.second);
    return groups;
}

void Config::removeChartGroup(const QString& group) {
    if (group.isEmpty())
        return;
    for (const QString& key : kChartKeys)
        write(group + u'/' + key, QVariant());
    // Keys put in the group by hand go too: the group was the chart's alone.
    QThreadPool& writer = settingsWriter();
    writer.start([group] {
        QSettings settings;
        settings.remove(group);
        settings.sync();
    });
}

QString Config::serverURL() const {
    return readText(kServerUrlKey, defaultServerUrl());
}
void Config::setServerURL(const QString& value) {
    write(kServerUrlKey, value);
}

QString Config::accountID() const {
    return readText(kAccountIdKey, QString());
}
void Config::setAccountID(const QString& value) {
    write(kAccountIdKey, value);
}

QString Config::apiKey() const {
    return m_secrets->value();
}
void Config::setApiKey(const QString& value) {
    m_secrets->setValue(value);
}

QString Config::deviceID() const {
    return readText(kDeviceIdKey, m_deviceIdDefault);
}
void Config::setDeviceID(const QString& value) {
    write(kDeviceIdKey, value);
}

double Config::intervalSec() const {
    return readNumber(chartKey(kIntervalKey), kDefaultIntervalSec);
}
void Config::setIntervalSec(double value) {
    write(chartKey(kIntervalKey), value);
}

double Config::regionX() const {
    return readNumber(chartKey(kRegionXKey), kDefaultRegionX);
}
void Config::setRegionX(double value) {
    write(chartKey(kRegionXKey), value);
}

double Config::regionY() const {
    return readNumber(chartKey(kRegionYKey), kDefaultRegionY);
}
void Config::setRegionY(double value) {
    write(chartKey(kRegionYKey), value);
}

double Config::regionW() const {
    return readNumber(chartKey(kRegionWKey), kDefaultRegionW);
}
void Config::setRegionW(double value) {
    write(chartKey(kRegionWKey), value);
}

double Config::regionH() const {
    return readNumber(chartKey(kRegionHKey), kDefaultRegionH);
}
void Config::setRegionH(double value) {
    write(chartKey(kRegionHKey), value);
}

QList<QByteArray> Config::terminalFolders() const {
    return settingPathList(readSetting(kTerminalFoldersKey));
}
void Config::setTerminalFolders(const QList<QByteArray>& folders) {
    write(kTerminalFoldersKey, pathListSetting(folders));
}

double Config::noReplyAfterSec() const {
    return readNumber(kNoReplyAfterKey, 0.0);
}
void Config::setNoReplyAfterSec(double value) {
    write(kNoReplyAfterKey, value);
}

bool Config::notifyOnChange() const {
    return readText(kNotifyOnChangeKey, u"false"_s) == u"true"_s;
}
void Config::setNotifyOnChange(bool value) {
    write(kNotifyOnChangeKey, value ? u"true"_s : u"false"_s); // as text, which is what reads take
}

bool Config::notifyOnFailure() const {
    static const QStringList kOff{u"false"_s, u"no"_s, u"off"_s, u"0"_s};
    return !kOff.contains(readText(kNotifyOnFailureKey, u"true"_s).trimmed(), Qt::CaseInsensitive);
}
void Config::setNotifyOnFailure(bool value) {
    write(kNotifyOnFailureKey, value ? u"true"_s : u"false"_s);
}

bool Config::keepRunningInTray() const {
    return readText(kKeepRunningInTrayKey, u"false"_s) == u"true"_s;
}
void Config::setKeepRunningInTray(bool value) {
    write(kKeepRunningInTrayKey, value ? u"true"_s : u"false"_s);
}

QString Config::signalBoardGeometry() const {
    return readText(kSignalBoardGeometryKey, QString());
}
void Config::setSignalBoardGeometry(const QString& value) {
    write(kSignalBoardGeometryKey, value);
}

bool Config::signalBoardOnTop() const {
    return readText(kSignalBoardOnTopKey, u"false"_s) == u"true"_s;
}
void Config::setSignalBoardOnTop(bool value) {
    write(kSignalBoardOnTopKey, value ? u"true"_s : u"false"_s);
}

double Config::journalKeepDays() const {
    return readBounded(kJournalKeepDaysKey, kMinJournalKeepDays, kMaxJournalKeepDays,
                       kDefaultJournalKeepDays);
}
void Config::setJournalKeepDays(double value) {
    write(kJournalKeepDaysKey, value);
}

double Config::journalKeepMb() const {
    return readBounded(kJournalKeepMbKey, kMinJournalKeepMb, kMaxJournalKeepMb,
                       kDefaultJournalKeepMb);
}
void Config::setJournalKeepMb(double value) {
    write(kJournalKeepMbKey, value);
}

QRectF Config::regionRect() const {
    const double x = regionX();
    const double y = regionY();
    const double w = regionW();
    const double h = regionH();
    return QRectF(x, y, w, h);
}

QString Config::regionDisplay() const {
    return readText(chartKey(kRegionDisplayKey), QString());
}
void Config::setRegionDisplay(const QString& value) {
    write(chartKey(kRegionDisplayKey), value);
}

double Config::regionScale() const {
    return readNumber(chartKey(kRegionScaleKey), 0.0);
}
void Config::setRegionScale(double value) {
    write(chartKey(kRegionScaleKey), value);
}

std::optional<QString> Config::regionWindow() const {
    const QVariant stored = readSetting(chartKey(kRegionWindowKey));
    if (!stored.isValid())
        return std::nullopt;
    // Anything but text (a list, a group) is no identity: readWindowIdentity says so.
    return settingText(stored, u"?"_s);
}
void Config::setRegionWindow(const QString& value) {
    write(chartKey(kRegionWindowKey), value);
}
void Config::clearRegionWindow() {
    write(chartKey(kRegionWindowKey), QVariant());
}

quint32 Config::regionAnchor() const {
    const auto read = readAnchorIdentity(regionAnchorText());
    const auto* identity = std::get_if<WindowIdentity>(&read);
    return identity ? identity->id : 0;
}
QString Config::regionAnchorText() const {
    return readText(chartKey(kRegionAnchorKey), QString());
}
void Config::setRegionAnchor(quint32 id) {
    write(chartKey(kRegionAnchorKey),
          id ? QVariant(u"0x"_s + QString::number(id, 16)) : QVariant());
}
void Config::setRegionAnchorWindow(const QString& identityText) {
    write(chartKey(kRegionAnchorKey), identityText.isEmpty() ? QVariant() : QVariant(identityText));
}

bool Config::sendNothingWhenCovered() const {
    return readText(kSendNothingWhenCoveredKey, u"false"_s) == u"true"_s;
}
void Config::setSendNothingWhenCovered(bool value) {
    write(kSendNothingWhenCoveredKey, value ? u"true"_s : u"false"_s);
}

void Config::resetToDefaults() {
    setServerURL(defaultServerUrl());
    setAccountID(QString());
    setApiKey(QString());
    setDeviceID(makeDeviceId());
    setIntervalSec(kDefaultIntervalSec);
    setRegionX(kDefaultRegionX);
    setRegionY(kDefaultRegionY);
    setRegionW(kDefaultRegionW);
    setRegionH(kDefaultRegionH);
    setTerminalFolders({});
    setRegionDisplay(QString());
    setRegionScale(0.0);
    clearRegionWindow();
    setRegionAnchor(0);
}
