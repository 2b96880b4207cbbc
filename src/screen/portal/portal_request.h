#pragma once

#include "screen/portal/portal_error.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>
#include <chrono>
#include <variant>

// The desktop portal's service and object, where every portal interface lives.
inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// One portal call that answers through a Request object: the Response signal is subscribed on the
// request path the portal will use (named by a fresh handle_token) before the call is made, so an
// early answer cannot be missed. Blocks the calling thread, which needs no event loop of its own,
// until the Response arrives or the timeout ends.
class PortalRequest : public QObject {
    Q_OBJECT

public:
    using Outcome = std::variant<QVariantMap, PortalError>;

    // Calls interface.method(arguments…, options) on the portal, with a handle_token added to
    // options, and returns the Response's results when its code is 0 (success).
    static Outcome call(const QDBusConnection& bus, const QString& interface, const QString& method,
                        const QVariantList& arguments, QVariantMap options,
                        std::chrono::milliseconds timeout);

    // Ends every wait for an answer at once and makes later calls fail at once: at quit, a chooser
    // the user never answered must not hold the process for minutes. Each request so ended is
    // closed, which takes its dialog off the screen.
    static void abandonAll();

    // A token no other request or session of this process has used.
    static QString uniqueToken(const QString& prefix);

    // The request path the portal derives from this connection's unique name and token.
    static QString requestPath(const QDBusConnection& bus, const QString& token);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap& results);

Q_SIGNALS:
    void answered();

private:
    PortalRequest() = default;

    bool m_answered = false;
    uint m_response = 0;
    QVariantMap m_results;
};

// The D-Bus error of a failed portal call as a PortalError: a missing service, interface or
// method counts as Unavailable.
PortalError portalCallError(const QString& call, const QString& errorName,
                            const QString& errorMessage);
