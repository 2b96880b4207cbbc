#pragma once

#include "screen/portal/portal_error.h"
#include "screen/portal/portal_screencast_session.h"
#include "screen/screen_source.h"
#include "settings/restore_token_store.h"

#include <QDBusConnection>
#include <QMetaObject>
#include <QMutex>
#include <chrono>
#include <functional>
#include <map>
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
// back to whole-desktop pictures from the portal's Screenshot interface.
//
// Every chart shares the screens' session. Each chart's shared window (shareWindow(chart), the
// chart named by its settings group) is a ScreenCast session of its own, beside the screens' and
// the other charts' windows, with its own restore token: grabs of display
// sharedWindowDisplay(chart) are cut from its stream, one pixel a point, relative to the window's
// top-left, and never start the screens' session. After a restart the first such grab restores
// that chart's window from its token without asking (a portal that would ask instead gets no more
// than the 10 s of a call); once the window is gone (its stream ended, the portal would not
// restore it or did not answer, no token, the chart removed) those grabs fail until the next
// shareWindow() for the chart or probe(), saying the window is to be picked again.
//
// Thread-safe. Calls on the screens run one at a time, and so do those on each chart's window;
// none waits for another, nor grabs of a window for a chooser that shareWindow() shows.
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
    // Whether the portal's ScreenCast offers the window source type. Asks the portal until it
    // answers (at most 10 s a call), then remembers the answer.
    bool sharesWindows() const override;
    // Asks the portal for one window for chart (its chooser, up to 2 minutes) and opens its
    // stream. The chart's window shared before stays shared until the new one is there, and grabs
    // of it go on meanwhile; one chooser at a time.
    SharedWindowResult shareWindow(const QString& chart = {}) override;
    // Ends the chart's window (in the background) and forgets its token; its grabs fail from now
    // on, until shareWindow() for that group again. Nothing for the first chart ("").
    void forgetChart(const QString& chart) override;
    void releaseUnusedMemory() override;

    // Ends the portal sessions (the screens' and every window's) and their streams; the next call
    // starts a new session, and the next grab of a window restores it from its token. Waits at
    // most 2 s for a call in progress on each, and otherwise leaves that session as it is.
    void close();

private:
    struct ScreenCast;
    struct ChartWindow;
    using Opened = std::variant<std::unique_ptr<ScreenCast>, PortalError>;
    using KeepToken = std::function<void(const QString& token)>;
    // A session of source and its streams; keep (when given) keeps its restore token.
    Opened openScreenCast(PortalSource source, const QString& restoreToken, const KeepToken& keep,
                          const PortalTimeouts& timeouts) const;
    void keepToken(RestoreTokenStore::Choice choice, const QString& token,
                   const QString& chart = {}) const;
    std::optional<ScreenError> ensureCapture();
    std::optional<ScreenError> startScreenCast();
    std::optional<ScreenError> fallBackToScreenshot(const PortalError& why);
    GrabResult grabStream(const DisplayInfo& display, const QRectF& rect, QSize pixelSize);
    GrabResult grabScreenshot(const DisplayInfo& display, const QRectF& rect, QSize pixelSize);
    // The chart's window, made on first use.
    std::shared_ptr<ChartWindow> windowOf(const QString& chart);
    std::vector<std::shared_ptr<ChartWindow>> allWindows();
    std::optional<ScreenError> ensureWindow(const QString& chart, ChartWindow& window);
    GrabResult grabWindow(const QString& chart, const QRectF& rect, QSize pixelSize);
    void closeLocked();

    QDBusConnection m_bus;
    const PortalTimeouts m_timeouts;
    const RestoreTokenStore m_tokens;
    QMetaObject::Connection m_quitConnection;

    QMutex m_mutex; // guards the screens' state below and their portal exchanges
    std::unique_ptr<ScreenCast> m_screenCast;
    bool m_screenshots = false;         // the Screenshot fallback is in use
    std::optional<QSize> m_desktopSize; // of the last screenshot
    std::optional<ScreenError> m_refusal;

    // The charts' shared windows by chart. The map's lock is held for nothing but finding one;
    // a window's own lock never together with m_mutex, and not while the user chooses.
    QMutex m_windowsMutex;
    std::map<QString, std::shared_ptr<ChartWindow>> m_windows;
    QMutex m_sharing; // one shareWindow() at a time

    mutable QMutex m_sourceTypesMutex;
    mutable std::optional<uint> m_sourceTypes; // the portal's answer, once it gave one
};
