#pragma once

#include "screen/portal/portal_error.h"

#include <QDBusConnection>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

// How long the portal may take: calls that show nothing, calls that may wait for the user to
// choose what to share, and a shared stream until its first frame.
struct PortalTimeouts {
    std::chrono::milliseconds call{10'000};
    std::chrono::milliseconds userChoice{120'000};
    std::chrono::milliseconds frame{5'000};
};

// What a ScreenCast session shares: the portal's source type bits.
enum class PortalSource : uint {
    Monitor = 1,
    Window = 2,
};

// One shared stream as the portal describes it.
struct PortalStream {
    quint32 nodeId = 0;             // the PipeWire node that carries its frames
    std::optional<QPoint> position; // in the desktop's logical coordinates, when the portal knows
    std::optional<QSize> size;      // in logical points, when the portal knows
};

// A ScreenCast session of the desktop portal, from CreateSession through SelectSources (whole
// monitors or one window, pointer hidden, kept until revoked) and Start to OpenPipeWireRemote.
// Close() ends it; so does destruction. Every call blocks the calling thread; one thread at a time.
class PortalScreenCastSession {
public:
    // restoreToken: from an earlier session, so the portal can skip asking (empty: none). The
    // user's choice may take timeouts.userChoice.
    static std::variant<std::unique_ptr<PortalScreenCastSession>, PortalError>
    start(const QDBusConnection& bus, PortalSource source, const QString& restoreToken,
          const PortalTimeouts& timeouts);
    ~PortalScreenCastSession();

    const QList<PortalStream>& streams() const { return m_streams; }
    // The token for the next session; empty when the portal gave none.
    const QString& restoreToken() const { return m_restoreToken; }
    // A connection to the PipeWire daemon that can see the streams; the caller owns it.
    std::variant<int, PortalError> openPipeWireRemote();

    void close();

private:
    PortalScreenCastSession(const QDBusConnection& bus, QString handle, PortalTimeouts timeouts);

    QDBusConnection m_bus;
    QString m_handle; // empty once closed
    PortalTimeouts m_timeouts;
    QList<PortalStream> m_streams;
    QString m_restoreToken;
};

// A number-valued property of a portal interface; an Unavailable error when the portal does not
// offer the interface.
std::variant<uint, PortalError> portalProperty(const QDBusConnection& bus, const QString& interface,
                                               const QString& name,
                                               std::chrono::milliseconds timeout);

// The version of a portal interface (its "version" property); an Unavailable error when the
// portal does not offer the interface.
std::variant<uint, PortalError> portalInterfaceVersion(const QDBusConnection& bus,
                                                       const QString& interface,
                                                       std::chrono::milliseconds timeout);

// The source types the portal's ScreenCast can share (AvailableSourceTypes: PortalSource bits).
std::variant<uint, PortalError> screenCastSourceTypes(const QDBusConnection& bus,
                                                      std::chrono::milliseconds timeout);
