#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QWidget>
#include <optional>

// Covers one screen while the user drags out the capture rectangle: the screen as it was a moment
// before, dimmed except for the area selected, with the instruction, the red outline and the
// selection's size in points. A drag (the pointer moved at least 10 points with the button held)
// follows the pointer; its release picks the rectangle. A click that is no drag, or Escape,
// cancels; other keys do nothing. Rectangles are in points from the screen's top-left corner,
// signed as dragged.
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
    // The size readout for the outlined rectangle, e.g. "640 × 400"; empty when none is outlined.
    QString sizeText() const;
    bool isFrozen() const { return !m_picture.isNull(); }
    QImage picture() const { return m_picture; }

    // Full screen on its screen, above every other window, taking the keyboard.
    void open();

Q_SIGNALS:
    void regionChanged(const QRectF& region);
    void picked(const QRectF& region);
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

    QPointer<QScreen> m_screen;
    QImage m_picture;
    std::optional<QRectF> m_region;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_press;
};
