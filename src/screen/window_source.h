#pragma once

#include "screen/screen_source.h"

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <variant>

// Why a window is not there to grab.
enum class WindowAbsence {
    Minimised,        // still there, but shows nothing
    Closed,           // gone
    OnAnotherDesktop, // on a desktop (workspace) other than the one shown (_NET_WM_DESKTOP)
    Shaded,           // rolled up to its title bar (_NET_WM_STATE_SHADED)
};

// A top-level window as the window manager shows it: on X11 the application's own window, the one
// with WM_STATE inside the manager's frame (without a manager, the top-level window itself).
// Geometry is its contents (no frame) in desktop coordinates, in the backend's pixels, like
// DisplayInfo.
struct WindowInfo {
    quint32 id = 0;
    QString instanceName; // WM_CLASS, first string
    QString className;    // WM_CLASS, second string
    QString title;        // _NET_WM_NAME, else WM_NAME
    QRect geometry;
    // Shows nothing, though still there: iconic or hidden, on another desktop, or shaded.
    bool minimised = false;
    // When minimised, which of those: Minimised, OnAnotherDesktop or Shaded.
    WindowAbsence hiddenAs = WindowAbsence::Minimised;
    bool ownWindow = false; // one of this process's windows (_NET_WM_PID)
    // The title of the window it lies inside, a Wine virtual desktop's ("MT5 - Wine desktop");
    // empty for a top-level window. Geometry is still in desktop coordinates.
    QString container;
};

// One window as it is now: there, or not.
using WindowState = std::variant<WindowInfo, WindowAbsence, ScreenError>;

// A window shown again (mapped after being minimised, hidden or on another desktop; resized;
// redirected for its own picture) that has not drawn itself since: its picture would be black,
// stale, or what lay beneath it.
struct NotDrawnYet {};

// One grab of a window: its picture, why there is none, or that it is still to draw itself.
using WindowGrab = std::variant<QImage, ScreenError, NotDrawnYet>;

// The top-level windows, bottom to top of the stacking order, or why they cannot be listed.
using WindowList = std::variant<QList<WindowInfo>, ScreenError>;

// What a backend that can see other windows offers besides the screen (X11; a Wayland session
// cannot). Thread-safe like ScreenSource: every call may block and belongs on the screen thread.
class WindowSource {
public:
    virtual ~WindowSource() = default;

    // The windows that can be chosen, bottom to top: from _NET_CLIENT_LIST_STACKING where the
    // window manager offers it, else from the X window tree; where no window manager runs, the
    // top-level windows that show and carry WM_CLASS. Menus, tooltips and notifications
    // (override-redirect windows) are never listed; minimised windows are, marked so.
    virtual WindowList windows() = 0;

    // The window with this id now. Cheap: the per-tick check of the chosen window (on X11 one
    // round trip). Closed also for a window the window manager no longer manages (withdrawn).
    virtual WindowState window(quint32 id) = 0;

    // The picture of rect (pixels from the window contents' top-left) scaled to pixelSize. With
    // readsCoveredWindows() it is the window's own picture, right when covered or off-screen;
    // otherwise the window's area of the screen as it shows. Parts outside the window are black;
    // a rect wholly outside it is an error. window is what window() returned this tick: a window
    // closed or hidden since is an error that says so ("The window was closed.", "The window is
    // minimised or hidden."). Where the window system tells when a window draws (X Damage),
    // NotDrawnYet from the moment it is shown again until it has drawn itself; the first grab of a
    // window asks it to draw and waits a moment for that.
    virtual WindowGrab grabWindow(const WindowInfo& window, const QRectF& rect,
                                  QSize pixelSize) = 0;

    // Whether window (as window() or windows() returned it this tick) has drawn itself since it
    // was last shown or resized, for a screen region that shows it: as grabWindow's NotDrawnYet,
    // watching it from the first call on. True where the window system does not tell.
    virtual bool hasDrawnItself(const WindowInfo& window) = 0;

    // Whether grabWindow reads the window's own picture (X Composite), so that a cover does not
    // matter.
    virtual bool readsCoveredWindows() const = 0;

    // The name of the window system's display the ids belong to (X11: ":0"), for telling an
    // identity stored on another display.
    virtual QString displayName() const = 0;
};

// The X display name without a screen number or a local host prefix: "localhost:0.0" and
// "unix:0" are ":0", as displayName() gives it and identities store it. Empty stays empty.
QString canonicalDisplayName(const QString& display);
