#pragma once

#include "screen/window_source.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSize>
#include <optional>
#include <xcb/xcb.h>

class X11Session;

// The top-level windows of the X server an X11ScreenSource reads, on its connection and under its
// mutex. The windows are the clients a window manager manages (those with WM_STATE), found through
// _NET_CLIENT_LIST_STACKING or, where the manager does not set it, the window tree. Every lookup
// sends all its requests before it awaits the first answer: one wait however many windows.
//
// With X Composite (0.2 or later) a grab reads the window's own pixmap: the window is redirected
// (automatically, so the server still draws it on the screen) at its first grab, and its pixmap
// named afresh for every grab, as the server makes a new one when the window is resized. Without
// Composite a grab reads the window's area of the screen as it shows. Windows of depth 24 or 32
// whose pixmaps have 32-bit pixels are read; any other fails its grabs with a ScreenError.
class X11WindowSource : public WindowSource {
public:
    // session and mutex belong to the screen source, which outlives this.
    X11WindowSource(X11Session& session, QMutex& mutex);
    ~X11WindowSource() override;

    WindowList windows() override;
    WindowState window(quint32 id) override;
    GrabResult grabWindow(const WindowInfo& window, const QRectF& rect, QSize pixelSize) override;
    bool readsCoveredWindows() const override;
    QString displayName() const override;

private:
    struct Atoms;
    struct Probe;
    struct Answer;
    // What a grab needs to know of a window beyond its WindowInfo, from the last lookup or grab.
    struct Facts {
        int depth = 0; // 0: not known
        int border = 0;
        QSize size;
    };

    std::optional<ScreenError> lookupTrouble();
    Probe sendProbe(xcb_window_t window) const;
    Answer collect(const Probe& probe) const;
    WindowState stateOf(const Answer& answer);
    std::variant<QList<xcb_window_t>, ScreenError> stackingClients(bool& listed);
    std::variant<QList<xcb_window_t>, ScreenError> treeClients();

    GrabResult grabOwnPicture(const WindowInfo& window, const QRectF& rect, QSize pixelSize);
    GrabResult readOwnPicture(xcb_window_t window, const QRect& area, QSize expected, bool& stale);
    void keepRedirected(xcb_window_t window, bool ours);
    void forget(xcb_window_t window);
    GrabResult grabFromScreen(const WindowInfo& window, const QRectF& rect, QSize pixelSize);

    X11Session& m_session;
    QMutex& m_mutex; // guards everything below and the session
    const QString m_displayName;
    std::unique_ptr<Atoms> m_atoms;
    QHash<xcb_window_t, Facts> m_facts;
    // The windows redirected for their pictures, the last grabbed last; ours says whether this
    // connection redirected it (rather than finding a compositing manager had).
    struct Redirect {
        xcb_window_t window = 0;
        bool ours = false;
    };
    QList<Redirect> m_redirected;
};
