#include "settings/config.h"

#include "core/console_line.h"
#include "settings/preference_read.h"
#include "settings/secret_store.h"
#include "settings/setting_value.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QSettings>
#include <QUuid>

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

// A value of the wrong type (a list, a group, unparsable or non-finite text) reads as the default;
// the file is left as it is.
QString readText(const QString& key, const QString& fallback) {
    return settingText(readPreference(key), fallback);
}

double readNumber(const QString& key, double fallback) {
    return settingNumber(readPreference(key), fallback);
}

// One console line when writing starts to fail, and again only after a write has succeeded. A
// damaged file is rewritten whole by the first change.
void write(const QString& key, const QVariant& value) {
    static QAtomicInt failing = 0;
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
    bool saved = settings.status() == QSettings::NoError;
    if (settings.status() == QSettings::FormatError) { // that is the old file's state: look again
        const QSettings written;
        saved = written.status() == QSettings::NoError && written.contains(key);
    }
    if (saved) {
        failing.storeRelaxed(0);
    } else if (failing.testAndSetRelaxed(0, 1)) {
        consoleLine(u"Settings could not be saved to %1; changes last only until the program "
                    u"quits."_s.arg(settings.fileName()));
    }
}

} // namespace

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

Config::Config(SecretStore& secrets, QObject* parent)
    : QObject(parent), m_secrets(&secrets), m_deviceIdDefault(makeDeviceId()) {}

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
    return readNumber(kIntervalKey, kDefaultIntervalSec);
}
void Config::setIntervalSec(double value) {
    write(kIntervalKey, value);
}

double Config::regionX() const {
    return readNumber(kRegionXKey, kDefaultRegionX);
}
void Config::setRegionX(double value) {
    write(kRegionXKey, value);
}

double Config::regionY() const {
    return readNumber(kRegionYKey, kDefaultRegionY);
}
void Config::setRegionY(double value) {
    write(kRegionYKey, value);
}

double Config::regionW() const {
    return readNumber(kRegionWKey, kDefaultRegionW);
}
void Config::setRegionW(double value) {
    write(kRegionWKey, value);
}

double Config::regionH() const {
    return readNumber(kRegionHKey, kDefaultRegionH);
}
void Config::setRegionH(double value) {
    write(kRegionHKey, value);
}

QList<QByteArray> Config::terminalFolders() const {
    return settingPathList(readPreference(kTerminalFoldersKey));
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

QRectF Config::regionRect() const {
    const double x = regionX();
    const double y = regionY();
    const double w = regionW();
    const double h = regionH();
    return QRectF(x, y, w, h);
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
}
