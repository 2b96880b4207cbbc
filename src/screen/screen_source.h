#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

class WindowSource;

// One display a ScreenSource can grab from. Geometry is in the backend's units (see
// ScreenSource::measuresInPoints), origin at the top-left of the whole desktop; a grab rectangle
// is given relative to the display's own top-left corner.
struct DisplayInfo {
    QString name;   // e.g. the RandR monitor name, "DP-1"
    QRect geometry; // in points
};

// Why a grab or a display listing failed.
struct ScreenError {
    QString description; // everything known, for the console: backend, call, codes, rectangle
    QString message;     // one human-readable sentence for the window
};

using DisplayList = std::variant<QList<DisplayInfo>, ScreenError>;
using GrabResult = std::variant<QImage, ScreenError>;

// The display that stands for one window shared through the desktop portal: grabs of it are
// relative to that window's top-left, in points. Each chart has a window of its own, named by the
// chart's settings group: the first chart's ("") is kSharedWindowDisplay, a further one's
// "shared window of chart_2".
inline const QString kSharedWindowDisplay = QStringLiteral("shared window");
QString sharedWindowDisplay(const QString& chart);
// The chart whose shared window the display stands for, or nothing for any other display.
std::optional<QString> sharedWindowChart(const QString& displayName);
inline bool isSharedWindowDisplay(const QString& displayName) {
    return sharedWindowChart(displayName).has_value();
}

// A window the user shared (shareWindow): the display grabs of it name, and its picture now.
struct SharedWindow {
    DisplayInfo display; // named kSharedWindowDisplay; geometry 0,0 and the window's size
    QImage picture;
};
using SharedWindowResult = std::variant<SharedWindow, ScreenError>;

// Where frames come from. Implementations are thread-safe: both calls run on worker threads and
// may block there; neither may ever be called on the GUI thread.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    // The displays in a stable order (the backend's own order); an error when the screen cannot
    // be read at all (no display server, no permission).
    virtual DisplayList displays() = 0;

    // The displays, as the permission check when the user starts capturing. Where the user was
    // asked and said no, this is where they are asked again; grabs in between do not ask.
    virtual DisplayList probe() { return displays(); }

    // The picture of rect (points, relative to the display's top-left) scaled to pixelSize, without
    // the pointer. Parts of rect outside the display are black; a rect wholly outside is an error.
    virtual GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) = 0;

    // Whether displays and grab rectangles are measured in the desktop's points, the backend
    // scaling to its pixels itself (the portal), rather than in the backend's pixels (X11, where
    // a display of scale 2 has two pixels a point).
    virtual bool measuresInPoints() const { return false; }

    // Why this source can never grab (there is no display server to read); nothing for a backend
    // that may. Cheap, any thread.
    virtual std::optional<ScreenError> unavailable() const { return std::nullopt; }

    // The windows of other programs, where this backend can see them (X11); null where it cannot
    // (a Wayland session, the null source).
    virtual WindowSource* windowSource() { return nullptr; }

    // Whether the user can share one window with this backend (the desktop portal's window
    // source), for a desktop where the program cannot see other windows.
    virtual bool sharesWindows() const { return false; }
    // Asks the user which window to share for chart (its settings group, "" for the first), keeps
    // it (and the portal's permission for next runs), and returns its picture to pick the
    // rectangle on; grabs of display sharedWindowDisplay(chart) then read it. Other charts'
    // windows stay as they are. May wait minutes for the user. An error where the backend cannot.
    virtual SharedWindowResult shareWindow(const QString& chart = {}) {
        Q_UNUSED(chart)
        return ScreenError{QStringLiteral("this screen backend cannot share a single window"),
                           QStringLiteral("This desktop offers no way to share one window.")};
    }
    // The chart (its settings group) is removed: what was shared for it alone ends, and the
    // permission kept for it is forgotten, so a chart added later under that group is asked
    // afresh. Returns at once: unlike the calls above, any thread may call it, the GUI thread too.
    virtual void forgetChart(const QString& chart) { Q_UNUSED(chart) }

    // Frees the memory kept for the next grab (a large region's picture); called when capturing
    // stops. Grabs after it work as before.
    virtual void releaseUnusedMemory() {}
};

// Largest side of a grab in pixels. X11 coordinates are 16-bit, so no screen is wider or taller.
inline constexpr int kMaxGrabSide = 32767;
// Largest grab in pixels all told: 1 GiB as 32-bit pixels, far beyond any real desktop, and a frame
// is held several times over (read, scaled, encoded) on its way out.
inline constexpr qint64 kMaxGrabPixels = qint64(1) << 28;

// Whether a grab may have this pixel size: each side from 1 to kMaxGrabSide, kMaxGrabPixels at
// most in all.
bool isUsablePixelSize(QSize size);

// The pixel size of a grab of rect: the magnitudes of its width and height, truncated toward
// zero, each at least 1. Nothing when a side is not finite or too large to be a pixel size (more
// than 32767), or the whole too large for one picture (more than 2^28 pixels).
std::optional<QSize> grabPixelSize(const QRectF& rect);
