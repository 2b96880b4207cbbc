/*
 * Talks to the desktop portal's ScreenCast interface over D-Bus. start() reads the interface
 * version, then sends CreateSession, SelectSources and Start in that order through
 * PortalRequest::call, going on only after a success; the session handle from the first answer is
 * passed to the other two. The streams and the restore token of the last answer stay in the
 * object, and openPipeWireRemote() uses the same handle to get a descriptor for reading the
 * frames. Failures come back as the PortalError side of a variant. The free functions at the top
 * read single numeric properties and need no session.
 */
#include "screen/portal/portal_screencast_session.h"

#include "screen/portal/portal_request.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <fcntl.h>

using namespace Qt::StringLiterals;

namespace {

const QString kScreenCast = u"org.freedesktop.portal.ScreenCast"_s;
constexpr uint kCursorHidden = 1; // the pointer never appears in the frames
constexpr uint kPersistUntilRevoked = 2;
const QString kInvalidArgument = u"org.freedesktop.portal.Error.InvalidArgument"_s;

// Serves both position and size, as each arrives as a structure of two ints. A property the portal
// left out is an invalid QVariant, which cannot convert, so it gives nothing.
std::optional<QPoint> pointOf(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    // Must stay const: on a const QDBusArgument beginStructure() and endStructure() read, while
    // their non-const overloads write.
    const QDBusArgument argument = value.value<QDBusArgument>();
    int x = 0;
    int y = 0;
    argument.beginStructure();
    argument >> x >> y;
    argument.endStructure();
    return QPoint(x, y);
}

// The streams of Start's results: a(ua{sv}).
std::optional<QList<PortalStream>> streamsOf(const QVariantMap& results) {
    const QVariant value = results.value(u"streams"_s);
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    QList<PortalStream> streams;
    argument.beginArray();
    while (!argument.atEnd()) {
        PortalStream stream;
        QVariantMap properties;
        argument.beginStructure();
        // The order of extraction follows the signature, first u, then a{sv}.
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        stream.position = pointOf(properties.value(u"position"_s));
        // A size with a side of 0 or less counts as unknown: (1920, 0) leaves stream.size unset,
        // but the stream is still listed.
        if (const std::optional<QPoint> size = pointOf(properties.value(u"size"_s));
            size && size->x() > 0 && size->y() > 0)
            stream.size = QSize(size->x(), size->y());
        streams.append(stream);
    }
    argument.endArray();
    return streams;
}

} // namespace

std::variant<uint, PortalError> portalProperty(const QDBusConnection& constBus,
                                               const QString& interface, const QString& name,
                                               std::chrono::milliseconds timeout) {
    QDBusConnection bus = constBus;
    // Tested before the call so that the error carries the connection's own reason.
    if (!bus.isConnected())
        return PortalError{PortalError::Kind::Unavailable,
                           u"desktop portal: no session bus (%1)"_s.arg(bus.lastError().message())};
    QDBusMessage get = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << interface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(timeout.count()));
    // The text names only the last part of the interface: org.freedesktop.portal.ScreenCast and
    // version give "ScreenCast version".
    if (reply.type() != QDBusMessage::ReplyMessage)
        return portalCallError(u"%1 %2"_s.arg(interface.section(u'.', -1), name), reply.errorName(),
                               reply.errorMessage());
    // Get wraps its result in a D-Bus variant, hence the two steps. A reply without arguments or
    // with another type ends as an invalid QVariant, which toUInt() reports through ok.
    const QVariant value = reply.arguments().value(0).value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok)
        return PortalError{PortalError::Kind::Failed,
                           u"desktop portal %1: %2 is not a number"_s.arg(interface, name)};
    return number;
}

std::variant<uint, PortalError> portalInterfaceVersion(const QDBusConnection& bus,
                                                       const QString& interface,
                                                       std::chrono::milliseconds timeout) {
    return portalProperty(bus, interface, u"version"_s, timeout);
}

std::variant<uint, PortalError> screenCastSourceTypes(const QDBusConnection& bus,
                                                      std::chrono::milliseconds timeout) {
    return portalProperty(bus, kScreenCast, u"AvailableSourceTypes"_s, timeout);
}

PortalScreenCastSession::PortalScreenCastSession(const QDBusConnection& bus, QString handle,
                                                 PortalTimeouts timeouts)
    : m_bus(bus), m_handle(std::move(handle)), m_timeouts(timeouts) {}

// Also runs on the early returns of start() once the session object exists, which is what ends a
// half-started session at the portal.
PortalScreenCastSession::~PortalScreenCastSession() {
    close();
}

std::variant<std::unique_ptr<PortalScreenCastSession>, PortalError>
PortalScreenCastSession::start(const QDBusConnection& bus, PortalSource source,
                               const QString& restoreToken, const PortalTimeouts& timeouts) {
    // Asked before anything is created, for two reasons: a failure here leaves no session to
    // close, and the number decides which options SelectSources gets below.
    const std::variant<uint, PortalError> version =
        portalInterfaceVersion(bus, kScreenCast, timeouts.call);
    if (const auto* error = std::get_if<PortalError>(&version))
        return *error;

    PortalRequest::Outcome created = PortalRequest::call(
        bus, kScreenCast, u"CreateSession"_s, {},
        {{u"session_handle_token"_s, PortalRequest::uniqueToken(u"sovra_session"_s)}},
        timeouts.call);
    if (auto* error = std::get_if<PortalError>(&created))
        return *error;
    // A missing key and an empty value both come out as an empty string, so one test covers them.
    const QString handle = std::get<QVariantMap>(created).value(u"session_handle"_s).toString();
    if (handle.isEmpty())
        return PortalError{PortalError::Kind::Failed,
                           u"desktop portal ScreenCast.CreateSession: no session handle"_s};
    // From here on the session exists and is closed again whenever starting fails.
    std::unique_ptr<PortalScreenCastSession> session(
        new PortalScreenCastSession(bus, handle, timeouts));
    const QDBusObjectPath sessionPath(handle);

    // The cast turns the enum into the plain uint that D-Bus can marshal, e.g. 2 for
    // PortalSource::Window.
    QVariantMap selection{{u"types"_s, uint(source)}, {u"multiple"_s, false}};
    if (std::get<uint>(version) >= 2)
        selection.insert(u"cursor_mode"_s, kCursorHidden);
    // Options are sent only from the interface version that knows them. With version 3 the cursor
    // mode is set, but restoreToken is silently left out and the user is asked as if there were
    // none.
    if (std::get<uint>(version) >= 4) {
        selection.insert(u"persist_mode"_s, kPersistUntilRevoked);
        if (!restoreToken.isEmpty())
            selection.insert(u"restore_token"_s, restoreToken);
    }
    PortalRequest::Outcome selected =
        PortalRequest::call(bus, kScreenCast, u"SelectSources"_s,
                            {QVariant::fromValue(sessionPath)}, selection, timeouts.userChoice);
    // The flag is set only if a token was really sent, so the same InvalidArgument answer to a
    // request without one is not blamed on the token.
    if (auto* error = std::get_if<PortalError>(&selected)) {
        // The frontend answers so for a token that is none of its own, e.g. one not of its form.
        error->tokenRejected =
            selection.contains(u"restore_token"_s) && error->description.contains(kInvalidArgument);
        return *error;
    }

    // No parent window: the program's window may be an X11 one or none at all.
    PortalRequest::Outcome started =
        PortalRequest::call(bus, kScreenCast, u"Start"_s,
                            {QVariant::fromValue(sessionPath), QString()}, {}, timeouts.userChoice);
    if (auto* error = std::get_if<PortalError>(&started))
        return *error;
    // Refers into started, which therefore has to outlive the reads below.
    const QVariantMap& results = std::get<QVariantMap>(started);
    std::optional<QList<PortalStream>> streams = streamsOf(results);
    if (!streams || streams->isEmpty())
        return PortalError{PortalError::Kind::Failed,
                           u"desktop portal ScreenCast.Start: the answer names no stream"_s};
    session->m_streams = std::move(*streams);
    // Empty when the portal sent no token, which start() in turn takes as none.
    session->m_restoreToken = results.value(u"restore_token"_s).toString();
    return session;
}

// A plain method call and not a PortalRequest, since the descriptor comes in the reply itself. It
// needs a session that is still open, as close() empties m_handle.
std::variant<int, PortalError> PortalScreenCastSession::openPipeWireRemote() {
    QDBusMessage open = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCast,
                                                       u"OpenPipeWireRemote"_s);
    open << QVariant::fromValue(QDBusObjectPath(m_handle)) << QVariantMap();
    const QDBusMessage reply = m_bus.call(open, QDBus::Block, int(m_timeouts.call.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return portalCallError(u"ScreenCast.OpenPipeWireRemote"_s, reply.errorName(),
                               reply.errorMessage());
    const auto descriptor = reply.arguments().value(0).value<QDBusUnixFileDescriptor>();
    // The message owns its descriptor: keep a copy of our own.
    const int fd =
        descriptor.isValid() ? fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    if (fd < 0)
        return PortalError{PortalError::Kind::Failed,
                           u"desktop portal ScreenCast.OpenPipeWireRemote: no usable descriptor"_s};
    return fd;
}

void PortalScreenCastSession::close() {
    // D-Bus is gone once the application object is; the portal then closes the session itself
    // when this process leaves the bus.
    if (m_handle.isEmpty() || !QCoreApplication::instance())
        return;
    const QDBusMessage closeCall = QDBusMessage::createMethodCall(
        kPortalService, m_handle, u"org.freedesktop.portal.Session"_s, u"Close"_s);
    // The wait is capped at 2 seconds because the destructor blocks here too: a call timeout of
    // 10000 ms becomes 2000, one of 500 stays 500. The reply is ignored.
    m_bus.call(closeCall, QDBus::Block, int(std::min<qint64>(m_timeouts.call.count(), 2000)));
    // Cleared whatever the portal answered, so a later close(), such as the destructor's, does
    // nothing.
    m_handle.clear();
}
