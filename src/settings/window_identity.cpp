/*
 * Turns a window identity into one line of JSON and back, and picks the name a user sees for it.
 * Both public readers end in readIdentity, which stops at the first problem and puts it into the
 * sentence its caller passed. readAnchorIdentity first settles the two forms that are not JSON, an
 * empty text and a bare id, and afterwards refuses a portal identity. Writer and reader share the
 * key constants, so changing one makes that field of settings already stored unreadable.
 */
#include "settings/window_identity.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString kSystem = u"system"_s;
const QString kDisplay = u"display"_s;
const QString kId = u"id"_s;
const QString kInstance = u"instance"_s;
const QString kClass = u"class"_s;
const QString kTitle = u"title"_s;

const QString kChartWindow =
    u"The stored chart window cannot be read (%1). Pick the region again."_s;
const QString kAnchorWindow =
    u"The stored window under the region cannot be read (%1): the window under the region is "
    u"taken instead."_s;

// At most eight hex digits fit a quint32, so toUInt after a match cannot overflow. An uppercase
// "0X" does not match.
const QRegularExpression& hexId() {
    static const QRegularExpression hex(u"^0x[0-9a-fA-F]{1,8}$"_s);
    return hex;
}

// The identity text holds; errors say so in sentence, which has one %1 for why.
std::variant<WindowIdentity, WindowIdentityError> readIdentity(const QString& text,
                                                               const QString& sentence) {
    const auto unreadable = [&sentence](const QString& why) {
        return WindowIdentityError{sentence.arg(why)};
    };
    if (text.trimmed().isEmpty())
        return unreadable(u"the setting is empty"_s);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return unreadable(u"not JSON: %1"_s.arg(parseError.errorString()));
    if (!document.isObject())
        return unreadable(u"not a JSON object"_s);
    const QJsonObject object = document.object();
    // A missing system, or one that is not a string, reads as empty and is reported below as
    // unknown.
    const QString system = object.value(kSystem).toString();
    WindowIdentity identity;
    if (system == u"portal"_s) {
        identity.system = WindowIdentity::System::Portal;
        return identity;
    }
    if (system != u"x11"_s)
        return unreadable(u"unknown window system \"%1\""_s.arg(system));
    // toString() would quietly turn a number into an empty text, so a key present with another
    // type is refused. An absent key passes.
    for (const QString& key : {kDisplay, kId, kInstance, kClass, kTitle}) {
        if (object.contains(key) && !object.value(key).isString())
            return unreadable(u"\"%1\" is not a text"_s.arg(key));
    }
    identity.display = object.value(kDisplay).toString();
    // A missing id counts as 0, which the last check accepts only beside an instance, class or
    // title.
    const QString id = object.value(kId).toString(u"0x0"_s);
    if (!hexId().match(id).hasMatch())
        return unreadable(u"the window id \"%1\" is no X window id"_s.arg(id));
    // Without its "0x", "0x1e00007" is read as 1e00007 in base 16, which is 31457287.
    identity.id = id.mid(2).toUInt(nullptr, 16);
    identity.instanceName = object.value(kInstance).toString();
    identity.className = object.value(kClass).toString();
    identity.title = object.value(kTitle).toString();
    // The display alone cannot tell one window from another, so it does not count.
    if (identity.id == 0 && identity.instanceName.isEmpty() && identity.className.isEmpty() &&
        identity.title.isEmpty())
        return unreadable(u"it names no window id, class or title"_s);
    return identity;
}

} // namespace

QString windowIdentityText(const WindowIdentity& identity) {
    QJsonObject object;
    if (identity.system == WindowIdentity::System::Portal) {
        object.insert(kSystem, u"portal"_s);
    } else {
        object.insert(kSystem, u"x11"_s);
        object.insert(kDisplay, identity.display);
        // An id of 0 becomes "0x0", which hexId() accepts when the text is read back.
        object.insert(kId, u"0x"_s + QString::number(identity.id, 16));
        object.insert(kInstance, identity.instanceName);
        object.insert(kClass, identity.className);
        object.insert(kTitle, identity.title);
    }
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::variant<WindowIdentity, WindowIdentityError> readWindowIdentity(const QString& text) {
    return readIdentity(text, kChartWindow);
}

std::variant<WindowIdentity, WindowIdentityError> readAnchorIdentity(const QString& text) {
    const QString trimmed = text.trimmed();
    // This identity has id 0 and no names, which readIdentity would refuse, so callers must expect
    // it as a success.
    if (trimmed.isEmpty())
        return WindowIdentity{};
    // Only an object starts with a brace; a JSON array therefore fails as a bad id. A bare "0x0"
    // gives the same identity as an empty text.
    if (!trimmed.startsWith(u'{')) {
        if (!hexId().match(trimmed).hasMatch())
            return WindowIdentityError{
                kAnchorWindow.arg(u"\"%1\" is no X window id"_s.arg(trimmed))};
        WindowIdentity identity;
        identity.id = trimmed.mid(2).toUInt(nullptr, 16);
        return identity;
    }
    auto read = readIdentity(trimmed, kAnchorWindow);
    // When read holds an error, get_if gives null and that error is returned unchanged.
    if (const auto* identity = std::get_if<WindowIdentity>(&read);
        identity && identity->system != WindowIdentity::System::X11)
        return WindowIdentityError{kAnchorWindow.arg(u"not an X window"_s)};
    return read;
}

QString windowLabel(const WindowIdentity& identity) {
    if (identity.system == WindowIdentity::System::Portal)
        return u"the shared window"_s;
    if (!identity.title.isEmpty())
        return u"'%1'"_s.arg(identity.title);
    if (!identity.className.isEmpty())
        return u"'%1'"_s.arg(identity.className);
    return u"0x%1"_s.arg(identity.id, 0, 16);
}
