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
// _NET_CLIENT_LIST_STACKING or, where the manager does not set it, the window tree. Where no
// window manager runs (a bare X server or Xvfb with VNC), they are the children of the root that
// programs show as theirs: mapped, with WM_CLASS, neither override-redirect nor input-only. Every
// lookup sends all its requests before it awaits the first answer: one wait however many windows.
//
// With X Composite (0.2 or later) a grab reads the window's own pixmap: the window is redirected
// (automatically, so the server still draws it on the screen) at its first grab, and its pixmap
// named afresh for every grab, as the server makes a new one when the window is resized. Without
// Composite a grab reads the window's area of the screen as it shows. Windows of depth 24 or 32
// whose pixmaps have 32-bit pixels are read; any other fails its grabs with a ScreenError.
//
// With X Damage a window grabbed is watched: its map, unmap and resize events and the server's
// word that it was drawn on. From its first grab, and whenever it is mapped or resized, its
// grabs are NotDrawnYet until it has drawn itself: it is asked to (an Expose of all of it) and
// the grab waits a moment for that, then the next grabs look again.
class X11WindowSource : public WindowSource {
public:
    // session and mutex belong to the screen source, which outlives this.
    X11WindowSource(X11Session& session, QMutex& mutex);
    ~X11WindowSource() override;

    WindowList windows() override;
    WindowState window(quint32 id) override;
    WindowGrab grabWindow(const WindowInfo& window, const QRectF& rect, QSize pixelSize) override;
    bool hasDrawnItself(const WindowInfo& window) override;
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
    // The questions that tell whether a window manager runs.
    struct ManagerQuestion {
        xcb_get_property_cookie_t root{}, check{};
        xcb_window_t known = 0; // the check window asked about along with the root
    };
    ManagerQuestion askForManager() const;
    bool managerAnswered(const ManagerQuestion& question);
    WindowState stateOf(Answer& answer, bool managerRuns);
    std::optional<ScreenError> withDesktopsContents(QList<WindowInfo>& windows,
                                                    QHash<xcb_window_t, Facts>& facts);
    WindowList probed(const QList<xcb_window_t>& clients, bool managerRuns, bool& stale);
    std::variant<QList<xcb_window_t>, ScreenError> stackingClients(bool& listed);
    std::variant<QList<xcb_window_t>, ScreenError> treeClients();
    std::variant<QList<xcb_window_t>, ScreenError> topLevels();

    // A window whose picture is read: redirected for it (with Composite), its drawing watched
    // (with Damage).
    struct Watch {
        xcb_window_t window = 0;
        bool redirected = false; // this connection asked the server to redirect it
        bool ours = false;       // and the server took it (rather than a compositing manager's)
        uint32_t damage = 0;     // the Damage object on it; 0: drawing is not watched
        bool mapped = true;      // viewable, as far as the server has told
        bool drawn = true;       // it has drawn itself since it was last mapped or resized
        bool asked = false;      // it has been asked to draw since
        // The request from whose sequence on its DamageNotify events tell of its drawing.
        unsigned int newsFrom = 0;
        QSize size; // as last configured
    };

    WindowGrab grabOwnPicture(const WindowInfo& window, const QRectF& rect, QSize pixelSize);
    GrabResult readOwnPicture(xcb_window_t window, const QRect& area, QSize expected, bool& stale,
                              bool& notDrawn);
    WindowGrab grabFromScreen(const WindowInfo& window, const QRectF& rect, QSize pixelSize);
    Watch* watchOf(xcb_window_t window);
    static void becomeUndrawn(Watch& watched);
    std::variant<Watch*, ScreenError> watch(xcb_window_t window, bool redirect);
    bool drawnNow(xcb_window_t window);
    bool takeEvent(const xcb_generic_event_t& event);
    void keepWatched(xcb_window_t window);
    void release(const Watch& watch);
    void unredirect(Watch& watched);
    void forget(xcb_window_t window);
    void forgetConnection();

    X11Session& m_session;
    QMutex& m_mutex; // guards everything below and the session
    const QString m_displayName;
    std::unique_ptr<Atoms> m_atoms;
    QHash<xcb_window_t, Facts> m_facts;
    QList<Watch> m_watched;          // the windows grabbed, the last grabbed last
    xcb_window_t m_managerCheck = 0; // the window the root last named as its manager's check
    // The Wine desktops of the last listing, whose windows are followed as top-level ones.
    struct Container {
        QString title;
        QRect geometry;
    };
    QHash<xcb_window_t, Container> m_containers;
};
