/*
 * Shows a thumbnail of the current frame and, on a left click, the frame itself in a separate
 * scrolling window. setFrame stores the frame, updates that window if it is open, and starts
 * showThumbnail, which scales on a worker and then sets the pixmap. m_serial ties each scaling to
 * the frame it was started for. m_fullSize is a QPointer, so it turns null by itself once the
 * closed window is deleted.
 */
#include "ui/frame_preview.h"

#include "core/await_future.h"
#include "ui/panel_style.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Runs on a worker: frame shrunk to fit box (never enlarged), its proportions kept.
QImage thumbnailOf(QImage frame, QSize box) {
    // A 1920 × 1080 frame in a 320 × 320 box becomes 320 × 180. A null frame passes through as
    // null, which showThumbnail turns into "No frame yet".
    if (frame.isNull() || (frame.width() <= box.width() && frame.height() <= box.height()))
        return frame;
    return frame.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

FramePreview::FramePreview(QSize box, QWidget* parent) : QLabel(parent), m_box(box) {
    // One pixel more on each side for the box frame, so that a thumbnail of the full box size is
    // not clipped.
    setFixedSize(box + QSize(2, 2));
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::Box);
    setFont(panel_style::captionFont());
    panel_style::setTextColour(this, panel_style::secondaryText());
    setText(u"No frame yet"_s);
    setAccessibleName(u"Frame Preview"_s);
    setToolTip(u"What is sent. Click to see it at full size."_s);
    setCursor(Qt::PointingHandCursor);
}

void FramePreview::setFrame(const QImage& frame, const QDateTime& takenAt) {
    m_frame = frame;
    m_takenAt = takenAt;
    if (m_fullSize && !frame.isNull())
        showFullSize();
    showThumbnail(frame, ++m_serial); // runs on; the thumbnail arrives later
}

void FramePreview::setFrameTime(const QDateTime& takenAt) {
    m_takenAt = takenAt;
    if (m_fullSize)
        showFullSize();
}

QCoro::Task<> FramePreview::showThumbnail(QImage frame, quint64 serial) {
    QPointer<FramePreview> self(this);
    const QImage thumbnail = co_await onWorker(&thumbnailOf, frame, m_box);
    // The widget may have been destroyed during the wait, so self is tested before m_serial is
    // read.
    if (!self || serial != m_serial)
        co_return;
    if (thumbnail.isNull())
        setText(u"No frame yet"_s);
    else
        setPixmap(QPixmap::fromImage(thumbnail));
    Q_EMIT frameShown();
}

void FramePreview::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        openFullSize();
}

void FramePreview::openFullSize() {
    if (m_frame.isNull())
        return;
    // Closing deletes the old window only later, from the event loop; m_fullSize already points to
    // the new one by then.
    if (m_fullSize) {
        m_fullSize->close();
    }
    auto* shown = new QLabel;
    auto* scroll = new QScrollArea;
    scroll->setWidget(shown);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setAttribute(Qt::WA_DeleteOnClose);
    scroll->setAttribute(Qt::WA_QuitOnClose, false);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), scroll);
    connect(escape, &QShortcut::activated, scroll, &QWidget::close);
    m_fullSize = scroll;
    showFullSize();
    scroll->resize(m_frame.size().boundedTo(QSize(1200, 800)) + QSize(4, 4));
    scroll->show();
}

void FramePreview::showFullSize() {
    // Callers make sure that m_fullSize is set; openFullSize puts only a QScrollArea holding a
    // QLabel there, which the two casts rely on.
    auto* scroll = static_cast<QScrollArea*>(m_fullSize.data());
    auto* shown = static_cast<QLabel*>(scroll->widget());
    shown->setPixmap(QPixmap::fromImage(m_frame));
    shown->resize(m_frame.size());
    QString title =
        u"Capture Preview: %1 \u00D7 %2 pixels"_s.arg(m_frame.width()).arg(m_frame.height());
    if (m_takenAt.isValid())
        title += u" \u00B7 "_s + m_takenAt.toLocalTime().toString(u"HH:mm:ss"_s);
    scroll->setWindowTitle(title);
}
