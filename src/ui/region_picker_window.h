#pragma once

#include "screen/window_source.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QWidget>
#include <optional>

// A window a region can be picked in: where its contents lie on one screen, in points from the
// screen's top-left.
struct PickableWindow {
    WindowInfo info;
    QRectF onScreen;
};

// Covers one screen while the user drags out the capture rectangle: the screen as it was a moment
// before, dimmed except for the area selected, with the instruction, the red outline and the
// selection's size in points. A drag (the pointer moved at least 10 points with the button held)
// follows the pointer; its release picks the rectangle. A click that is no drag, or Escape,
// cancels; other keys do nothing. Rectangles are in points from the screen's top-left corner,
// signed as dragged.
//
// Where the desktop's windows are known, the one under the pointer is outlined and named before
// the press; a drag that starts and ends inside one window picks the rectangle in that window.
class RegionPickerWindow : public QWidget {
    Q_OBJECT

public:
    // picture: the screen's frozen picture, drawn over the whole window; null where the screen
    // could not be frozen, and the window is translucent instead.
    RegionPickerWindow(QScreen* screen, const QImage& picture);

    QScreen* targetScreen() const { return m_screen; }
    // The rectangle outlined: the one dragged, or the one shown at the start; none yet: nothing.
    std::optional<QRectF> region() const { return m_region; }
    void showRegion(const QRectF& region);
    // The region at the start, lying in inWindow (which the readout then names).
    void showRegion(const QRectF& region, const PickableWindow& inWindow);
    // The size readout for the outlined rectangle, e.g. "640 × 400"; empty when none is outlined.
    QString sizeText() const;
    // The readout shown beside the outline: the size and where the rectangle lies, "640 × 400 in
    // EURUSD,H1" or "640 × 400 on DP-1".
    QString readoutText() const;

    // The windows that lie on this screen, bottom to top.
    void setWindows(const QList<PickableWindow>& windows);
    QList<PickableWindow> windows() const { return m_windows; }
    // The window under the pointer, outlined; none over the desktop.
    std::optional<PickableWindow> hoveredWindow() const { return m_hovered; }
    bool isFrozen() const { return !m_picture.isNull(); }
    QImage picture() const { return m_picture; }

    // Full screen on its screen, above every other window, taking the keyboard.
    void open();

Q_SIGNALS:
    void regionChanged(const QRectF& region);
    // window: the window the drag started and ended in; none for a rectangle of the screen.
    void picked(const QRectF& region, const std::optional<PickableWindow>& window);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Where the pointer is, in points from the screen's top-left corner.
    QPointF onScreen(const QMouseEvent& event) const;
    // Where, in the window, a rectangle given on the screen lies.
    QRectF inWindow(const QRectF& onScreen) const;
    void paintSizeReadout(QPainter& painter, const QRectF& covered) const;
    void paintHoveredWindow(QPainter& painter) const;
    // The topmost window at a point on the screen; none over the desktop.
    std::optional<PickableWindow> windowAt(QPointF onScreen) const;
    // The window the drag lies in: the one it started in, when it is still under the pointer.
    std::optional<PickableWindow> dragWindow(QPointF at) const;

    QPointer<QScreen> m_screen;
    QImage m_picture;
    std::optional<QRectF> m_region;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_press;
    QList<PickableWindow> m_windows;
    std::optional<PickableWindow> m_hovered;     // under the pointer, before a press
    std::optional<PickableWindow> m_pressWindow; // under the press
    std::optional<PickableWindow> m_inWindow;    // the drag's window, while it lies in one
};
