/*
 * Dims the widget it lies on and lets the user drag out the capture region there, storing it in
 * Config when the button is released. The overlay paints the backdrop and handles clicks on it,
 * while its child DragArea follows the drag and reports through dragChanged() and dragEnded().
 * Both share m_region, which is kept in the drag area's coordinates and converted to display
 * coordinates only when stored. Whether by a drag or a click, the overlay finishes by emitting
 * closed() and does not hide or delete itself.
 */
#include "ui/region_selection_overlay.h"

#include "settings/config.h"
#include "ui/panel_style.h"
#include "ui/region_geometry.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// White headline text on a rounded, mostly opaque black plate.
class InstructionLabel : public QLabel {
public:
    explicit InstructionLabel(const QString& text) : QLabel(text) {
        setFont(panel_style::headlineFont());
        panel_style::setTextColour(this, Qt::white);
        setContentsMargins(16, 7, 16, 7);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents); // a click on it is a click on the backdrop
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The block ends this painter before QLabel::paintEvent() starts its own on the same
            // widget; two at once are not allowed.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath plate;
            plate.addRoundedRect(QRectF(rect()), 10, 10);
            painter.fillPath(plate, QColor(0, 0, 0, 179));
        }
        QLabel::paintEvent(event);
    }
};

// The top-left corner of the display the grab reads from: the first one.
QPointF firstDisplayOrigin() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Falls back to (0, 0) when no screen is connected, as first() needs a list that is not empty.
    return screens.isEmpty() ? QPointF() : QPointF(screens.first()->geometry().topLeft());
}

} // namespace

// Follows one press at a time: the drag threshold, the signed rectangle while dragging and the
// outline of the area it covers.
class RegionSelectionOverlay::DragArea : public QWidget {
public:
    explicit DragArea(RegionSelectionOverlay& overlay) : QWidget(&overlay), m_overlay(overlay) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPen pen(panel_style::red(), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // No translation is needed, since m_region is already in this widget's coordinates. It is
        // signed as dragged, so the outline follows the area it covers.
        painter.drawRect(region_geometry::coveredArea(m_overlay.m_region));
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressed = true;
        m_dragging = false;
        m_press = event->position();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_pressed)
            return;
        const QPointF at = event->position();
        // Checked only until the drag begins; after that, coming back near the press still resizes
        // the rectangle.
        if (!m_dragging && !region_geometry::isDrag(m_press, at))
            return;
        m_dragging = true;
        m_overlay.dragChanged(region_geometry::draggedRegion(m_press, at));
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !m_pressed)
            return;
        m_pressed = false;
        // dragEnded() emits closed() too, so either way a finished press emits it once. It is the
        // last step, and nothing here touches the overlay afterwards.
        if (m_dragging)
            m_overlay.dragEnded();
        else
            Q_EMIT m_overlay.closed(); // not a drag: a click on the backdrop
    }

private:
    RegionSelectionOverlay& m_overlay;
    bool m_pressed = false;
    bool m_dragging = false;
    QPointF m_press;
};

RegionSelectionOverlay::RegionSelectionOverlay(const QRectF& region, Config& config,
                                               QWidget* parent)
    : QWidget(parent), m_region(region), m_config(config), m_dragArea(new DragArea(*this)) {
    setFocusPolicy(Qt::StrongFocus); // keys typed meanwhile must not reach the panel beneath

    auto* column = new QVBoxLayout(this);
    // The instruction fits in the panel's top padding, clear of the title beneath.
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(8);
    column->addWidget(new InstructionLabel(u"Click and drag to select region"_s), 0,
                      Qt::AlignHCenter);
    column->addWidget(m_dragArea, 1);
}

void RegionSelectionOverlay::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 128));
}

void RegionSelectionOverlay::mousePressEvent(QMouseEvent* event) {
    // Presses on the drag area stay there, so this sees those on the margins and on the
    // instruction. Another button clears the flag.
    m_backdropPressed = event->button() == Qt::LeftButton;
}

void RegionSelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
    // Closing takes a left press and its release, both received here; a release alone does
    // nothing. The flag is cleared before the signal goes out.
    if (event->button() == Qt::LeftButton && std::exchange(m_backdropPressed, false))
        Q_EMIT closed();
}

void RegionSelectionOverlay::keyPressEvent(QKeyEvent* event) {
    // Accepting the event stops Qt from offering it to the parent widget; no key, Escape included,
    // has an effect here.
    event->accept();
}

bool RegionSelectionOverlay::focusNextPrevChild(bool) {
    // Keeps Tab from moving the focus to the panel's controls; Qt then hands the key to
    // keyPressEvent().
    return false;
}

void RegionSelectionOverlay::dragChanged(const QRectF& region) {
    // Stored first, because both the repaint and the signal's listeners work from the new
    // rectangle.
    m_region = region;
    m_dragArea->update();
    Q_EMIT regionChanged(m_region);
}

void RegionSelectionOverlay::dragEnded() {
    // m_region counts from the drag area's corner, so that corner's global position and the
    // display's origin are both needed for the conversion.
    const QRectF onDisplay = region_geometry::regionOnDisplay(
        m_region, m_dragArea->mapToGlobal(QPointF(0, 0)), firstDisplayOrigin());
    m_config.setRegionX(onDisplay.x());
    m_config.setRegionY(onDisplay.y());
    m_config.setRegionW(onDisplay.width());
    m_config.setRegionH(onDisplay.height());
    // Emitted after all four values are written, so a listener reading the settings finds the
    // complete rectangle.
    Q_EMIT closed();
}

QWidget* RegionSelectionOverlay::dragArea() const {
    return m_dragArea;
}
