#pragma once

#include "screen/portal/portal_error.h"
#include "screen/portal/portal_screencast_session.h"
#include "screen/screen_source.h"
#include "settings/restore_token_store.h"

#include <QDBusConnection>
#include <QMetaObject>
#include <QMutex>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class PipeWireRemote;
class PipeWireStream;

// Grabs through the desktop portal, as a Wayland session requires. The first call opens a
// ScreenCast session (the portal may ask the user which screen to share, unless the token saved
// by an earlier run lets it restore that choice) and keeps one PipeWire stream per shared monitor
// open until close(); the displays are those streams in the portal's order, and every grab is cut
// from the newest frame. When the portal offers no ScreenCast, or sharing is refused, grabs fall
// back to whole-desktop pictures from the portal's Screenshot interface. Thread-safe; calls run
// one at a time.
//
// Waits are bounded: portal calls that show nothing 10 s, calls that may wait for the user's
// choice 2 minutes, the first frame of a stream 5 s. A refusal is remembered until the next
// probe() (the next Start), so the user is not asked at every tick; other failures are tried
// afresh at the next call.
class PortalScreenSource : public ScreenSource {
public:
    // Closes the session when the application is about to quit (when there is one).
    explicit PortalScreenSource(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                PortalTimeouts timeouts = PortalTimeouts(),
                                RestoreTokenStore tokens = RestoreTokenStore());
    ~PortalScreenSource() override;

    DisplayList displays() override;
    // Forgets an earlier refusal first: pressing Start again asks the user again.
    DisplayList probe() override;
    GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) override;
    // The portal gives each monitor's size in points and scales from its stream itself.
    bool measuresInPoints() const override { return true; }
    void releaseUnusedMemory() override;

    // Ends the portal session and its streams; the next call starts a new session. Waits at most
    // 2 s for a call in progress, and otherwise leaves the session as it is.
    void close();

private:
    struct ScreenCast;
    std::optional<ScreenError> ensureCapture();
    std::optional<ScreenError> startScreenCast();
    std::optional<ScreenError> fallBackToScreenshot(const PortalError& why);
    GrabResult grabStream(const DisplayInfo& display, const QRectF& rect, QSize pixelSize);
    GrabResult grabScreenshot(const DisplayInfo& display, const QRectF& rect, QSize pixelSize);
    void closeLocked();

    QDBusConnection m_bus;
    const PortalTimeouts m_timeouts;
    const RestoreTokenStore m_tokens;
    QMetaObject::Connection m_quitConnection;

    QMutex m_mutex; // guards everything below and every portal exchange
    std::unique_ptr<ScreenCast> m_screenCast;
    bool m_screenshots = false;         // the Screenshot fallback is in use
    std::optional<QSize> m_desktopSize; // of the last screenshot
    std::optional<ScreenError> m_refusal;
};
