/*
 * Turns a left-button drag on a frameless, topmost widget over one screen into a rectangle and
 * reports it by signals; closing the widget and storing the result are left to whoever listens.
 * onScreen() converts pointer positions to points from the screen's top-left, and inWindow()
 * converts rectangles back for painting. A press notes the point and the window under it, moves
 * beyond the drag threshold update m_region and m_inWindow, and the release emits picked(), or
 * cancelled() if the threshold was never passed. paintEvent() draws from the same fields, so
 * handlers change them first and then ask for an update.
 */
#include "ui/region_picker_window.h"

#include "ui/panel_style.h"
#include "ui/region_geometry.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// An alpha of 128 out of 255 lets about half of the picture through; the plates at 179 are about
// 70% black, so white text stays readable on them.
const QColor kDim(0, 0, 0, 128);
const QColor kPlate(0, 0, 0, 179);

// White headline text on a rounded, mostly opaque black plate.
class InstructionLabel : public QLabel {
public:
    explicit InstructionLabel(const QString& text) : QLabel(text) {
        setFont(panel_style::headlineFont());
        panel_style::setTextColour(this, Qt::white);
        setContentsMargins(16, 7, 16, 7);
        setAlignment(Qt::AlignCenter);
        setAttribute(Qt::WA_TransparentForMouseEvents); // a drag may start on it
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // This painter must end before QLabel::paintEvent() opens its own on the same widget,
            // hence the inner block. The plate goes first so that the text lands on top of it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath plate;
            plate.addRoundedRect(QRectF(rect()), 10, 10);
            painter.fillPath(plate, kPlate);
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

RegionPickerWindow::RegionPickerWindow(QScreen* screen, const QImage& picture)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_screen(screen), m_picture(picture) {
    // RegionPicker holds these windows in unique_ptrs, so closing one must not delete it as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false); // the main window is hidden meanwhile
    // With no picture the live desktop has to show through, which needs a window with an alpha
    // channel. The attribute is set here because it must be in place before the native window is
    // created.
    if (m_picture.isNull())
        setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true); // the window under the pointer is outlined before a press
    setWindowTitle(u"Select Region"_s);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 0);
    column->addWidget(new InstructionLabel(u"Click and drag to select region"_s), 0,
                      Qt::AlignHCenter);
    column->addStretch(1);
}

void RegionPickerWindow::showRegion(const QRectF& region) {
    m_region = region;
    update();
}

void RegionPickerWindow::showRegion(const QRectF& region, const PickableWindow& inWindow) {
    // The plain overload leaves m_inWindow as it is, so the window is set before calling it. The
    // drag handlers follow the same order.
    m_inWindow = inWindow;
    showRegion(region);
}

QString RegionPickerWindow::sizeText() const {
    if (!m_region)
        return {};
    // The rectangle is signed as dragged, so its own width or height may be negative; the size is
    // taken from the area it covers. A covered width of 639.6 reads as 640.
    const QRectF covered = region_geometry::coveredArea(*m_region);
    return u"%1 \u00D7 %2"_s.arg(std::lround(covered.width())).arg(std::lround(covered.height()));
}

QString RegionPickerWindow::readoutText() const {
    const QString size = sizeText();
    if (size.isEmpty())
        return {};
    // The window takes precedence over the screen, and an untitled window goes by its class name.
    // m_screen turns null if the screen is removed, which leaves the bare size.
    if (m_inWindow)
        return size + u" in "_s +
               (m_inWindow->info.title.isEmpty() ? m_inWindow->info.className
                                                 : m_inWindow->info.title);
    return m_screen ? size + u" on "_s + m_screen->name() : size;
}

void RegionPickerWindow::setWindows(const QList<PickableWindow>& windows) {
    m_windows = windows;
    // The outlined window may not be in the new list; the next move without a press looks it up
    // afresh.
    m_hovered.reset();
    update();
}

std::optional<PickableWindow> RegionPickerWindow::windowAt(QPointF onScreen) const {
    // The list runs bottom to top, so the search starts at the end and the first hit is the
    // topmost window. The index is signed: an empty list starts at -1 and the loop is skipped.
    for (qsizetype i = m_windows.size() - 1; i >= 0; --i) {
        if (m_windows[i].onScreen.contains(onScreen))
            return m_windows[i];
    }
    return std::nullopt;
}

std::optional<PickableWindow> RegionPickerWindow::dragWindow(QPointF at) const {
    // Being inside the pressed window's rectangle is not enough: it must also be topmost at this
    // point. Where another window overlaps it, the ids differ and the drag counts as a rectangle
    // of the screen.
    const std::optional<PickableWindow> here = windowAt(at);
    if (m_pressWindow && here && here->info.id == m_pressWindow->info.id)
        return m_pressWindow;
    return std::nullopt;
}

void RegionPickerWindow::open() {
    if (m_screen) {
        // Screen and geometry are set before showing, so that full screen applies to the intended
        // screen and not to a default one.
        setScreen(m_screen);
        setGeometry(m_screen->geometry());
    }
    showFullScreen();
    raise();
    // Escape only arrives here while this window has the keyboard, so it is activated and focused
    // once shown.
    activateWindow();
    setFocus();
}

void RegionPickerWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_picture.isNull()) {
        // Source mode replaces the pixels with transparency; blending a transparent colour over
        // them would change nothing. The usual mode is restored afterwards because the dimming has
        // to blend.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // The picture is stretched to the widget whatever its pixel size: one of 3840 by 2160
        // pixels fills a widget of 1920 by 1080 points.
        painter.drawImage(QRectF(rect()), m_picture);
    }

    // Everything but the selection is dimmed, so the selection shows as it will be sent.
    QPainterPath dimmed;
    dimmed.addRect(QRectF(rect()));
    std::optional<QRectF> covered;
    if (m_region) {
        covered = region_geometry::coveredArea(inWindow(*m_region));
        QPainterPath selection;
        selection.addRect(*covered);
        dimmed = dimmed.subtracted(selection);
    }
    painter.fillPath(dimmed, kDim);
    // m_dragging stays set after a release until the next press, so the hover outline does not
    // come back once a rectangle has been dragged.
    if (!m_dragging)
        paintHoveredWindow(painter);
    if (!covered)
        return;

    QPen pen(panel_style::red(), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(*covered);
    paintSizeReadout(painter, *covered);
}

// A light outline around the window's contents and its title on a plate at its top-left, so the
// user sees which window a drag there will be anchored to.
void RegionPickerWindow::paintHoveredWindow(QPainter& painter) const {
    if (!m_hovered)
        return;
    const QRectF area = inWindow(m_hovered->onScreen);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(panel_style::accent(), 3.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The 3-point pen is centred on the rectangle's edge. Moving the edge in by 1.5 keeps the line
    // inside the contents: for a left edge at 100 it covers 100 to 103.
    painter.drawRect(area.adjusted(1.5, 1.5, -1.5, -1.5));
    const QString name =
        m_hovered->info.title.isEmpty() ? m_hovered->info.className : m_hovered->info.title;
    painter.setFont(panel_style::headlineFont());
    const QFontMetricsF metrics(painter.font());
    // For a window 300 wide the text gets at most 276; with 16 of padding and the inset of 6 it
    // ends at 298, still inside. Below a width of 64 the text keeps 40 and the plate may stick
    // out.
    const QString shown =
        metrics.elidedText(name, Qt::ElideRight, std::max(40.0, area.width() - 24));
    const QSizeF plate(metrics.horizontalAdvance(shown) + 16, metrics.height() + 8);
    QPointF at(area.left() + 6, area.top() + 6);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, when the plate is larger than the widget.
    at.setX(std::clamp(at.x(), 0.0, std::max(0.0, width() - plate.width())));
    at.setY(std::clamp(at.y(), 0.0, std::max(0.0, height() - plate.height())));
    const QRectF box(at, plate);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(panel_style::accent());
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, shown);
    painter.restore();
}

// Just below the selection's bottom-right corner, or inside it when the screen ends there.
void RegionPickerWindow::paintSizeReadout(QPainter& painter, const QRectF& covered) const {
    const QString text = readoutText();
    painter.setFont(panel_style::captionFont());
    const QFontMetricsF metrics(painter.font());
    const QSizeF plate(metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
    QPointF at(covered.right() - plate.width(), covered.bottom() + 6);
    // With a height of 1080, a plate 22 high and a selection ending at 1070, the plate would reach
    // 1098, so it moves up to 1042, inside the selection.
    if (at.y() + plate.height() > height())
        at.setY(covered.bottom() - plate.height() - 6);
    at.setX(std::clamp(at.x(), 0.0, std::max(0.0, width() - plate.width())));
    at.setY(std::clamp(at.y(), 0.0, std::max(0.0, height() - plate.height())));
    const QRectF box(at, plate);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kPlate);
    painter.drawRoundedRect(box, 5, 5);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, text);
}

QPointF RegionPickerWindow::onScreen(const QMouseEvent& event) const {
    const QPointF origin = m_screen ? QPointF(m_screen->geometry().topLeft()) : QPointF();
    // The global position is used so that the result does not depend on where the widget sits. On
    // a screen starting at (1920, 0), a pointer at (2020, 50) gives (100, 50).
    return event.globalPosition() - origin;
}

QRectF RegionPickerWindow::inWindow(const QRectF& onScreen) const {
    const QPointF origin = m_screen ? QPointF(m_screen->geometry().topLeft()) : QPointF();
    // The screen's origin in widget coordinates is the shift needed. It is zero when the widget
    // starts at the screen's corner; if the widget sits 30 points lower, the origin maps to (0,
    // -30) and everything is painted 30 higher, over its true place.
    return onScreen.translated(mapFromGlobal(origin));
}

void RegionPickerWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_press = onScreen(*event);
    // Fixed for the whole drag; dragWindow() compares each later position with it. m_region is
    // left alone, so an earlier outline stays until the drag threshold is passed.
    m_pressWindow = windowAt(m_press);
}

void RegionPickerWindow::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = onScreen(*event);
    if (!m_pressed) {
        const std::optional<PickableWindow> under = windowAt(at);
        // Repaints only when the outlined window changes. m_hovered is read in the second part
        // only when both or neither are set, and then only if there is a window under the pointer.
        const bool changed = under.has_value() != m_hovered.has_value() ||
                             (under && under->info.id != m_hovered->info.id);
        m_hovered = under;
        if (changed)
            update();
        return;
    }
    // The threshold counts once: after m_dragging is set, moving back towards the press shrinks
    // the rectangle and does not turn the drag into a click.
    if (!m_dragging && !region_geometry::isDrag(m_press, at))
        return;
    m_dragging = true;
    // Updated before the signal, so that a listener asking for readoutText() gets the window
    // belonging to this rectangle.
    m_inWindow = dragWindow(at);
    showRegion(region_geometry::draggedRegion(m_press, at));
    Q_EMIT regionChanged(*m_region);
}

void RegionPickerWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (m_dragging) {
        // The release point may differ from the last move, so rectangle and window are worked out
        // again, and regionChanged() reports the final rectangle before picked() does.
        const QPointF at = onScreen(*event);
        m_inWindow = dragWindow(at);
        showRegion(region_geometry::draggedRegion(m_press, at));
        Q_EMIT regionChanged(*m_region);
        Q_EMIT picked(*m_region, m_inWindow);
    } else
        Q_EMIT cancelled(); // a click, not a drag
}

void RegionPickerWindow::keyPressEvent(QKeyEvent* event) {
    event->accept(); // nothing typed here reaches another window
    if (event->key() != Qt::Key_Escape)
        return;
    m_pressed = false; // a release still to come picks nothing
    Q_EMIT cancelled();
}

bool RegionPickerWindow::focusNextPrevChild(bool) {
    // Returning false keeps the focus here and makes Qt pass Tab on to keyPressEvent(), where it
    // is swallowed like other keys.
    return false;
}
