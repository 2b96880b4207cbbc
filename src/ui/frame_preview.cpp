#include "ui/frame_preview.h"

#include "core/await_future.h"
#include "ui/panel_style.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Runs on a worker: frame shrunk to fit box (never enlarged), its proportions kept.
QImage thumbnailOf(QImage frame, QSize box) {
    if (frame.isNull() || (frame.width() <= box.width() && frame.height() <= box.height()))
        return frame;
    return frame.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

FramePreview::FramePreview(QSize box, QWidget* parent) : QLabel(parent), m_box(box) {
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

void FramePreview::setFrame(const QImage& frame) {
    m_frame = frame;
    showThumbnail(frame, ++m_serial); // runs on; the thumbnail arrives later
}

QCoro::Task<> FramePreview::showThumbnail(QImage frame, quint64 serial) {
    QPointer<FramePreview> self(this);
    const QImage thumbnail = co_await onWorker(&thumbnailOf, frame, m_box);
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
    if (m_fullSize) {
        m_fullSize->close();
    }
    auto* shown = new QLabel;
    shown->setPixmap(QPixmap::fromImage(m_frame));
    auto* scroll = new QScrollArea;
    scroll->setWidget(shown);
    scroll->setAlignment(Qt::AlignCenter);
    scroll->setAttribute(Qt::WA_DeleteOnClose);
    scroll->setAttribute(Qt::WA_QuitOnClose, false);
    scroll->setWindowTitle(
        u"Capture Preview: %1 \u00D7 %2 pixels"_s.arg(m_frame.width()).arg(m_frame.height()));
    scroll->resize(m_frame.size().boundedTo(QSize(1200, 800)) + QSize(4, 4));
    m_fullSize = scroll;
    scroll->show();
}
