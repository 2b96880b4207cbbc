#pragma once

#include <QRectF>
#include <QWidget>

class Config;

// Lies over the whole control panel while the user drags out the capture rectangle. A drag (the
// pointer moved at least 10 points with the button held) redraws the red outline as it goes;
// releasing it stores the rectangle in the four region settings and closes the overlay. A click
// that is no drag closes it and stores nothing. The keyboard does nothing here.
//
// The panel's rectangle is bound both ways: the overlay starts from it and reports every change.
// That rectangle is measured in the drag area, where the outline is drawn; the settings receive it
// moved onto the first display, where the grab reads it.
class RegionSelectionOverlay : public QWidget {
    Q_OBJECT

public:
    RegionSelectionOverlay(const QRectF& region, Config& config, QWidget* parent);

    QRectF region() const { return m_region; }
    // The area under the instruction label where drags are followed and the outline is drawn.
    QWidget* dragArea() const;

Q_SIGNALS:
    void regionChanged(const QRectF& region);
    // The overlay is done (isSelecting is false); the panel removes it.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class DragArea;
    friend class DragArea;

    void dragChanged(const QRectF& region);
    void dragEnded();

    QRectF m_region;
    Config& m_config;
    DragArea* m_dragArea;
    bool m_backdropPressed = false;
};
