#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QPointer>

// A thumbnail of a frame: the last one sent, or before Start the area the picker selected. The
// thumbnail is made on a worker, so the GUI thread only sets it. A click opens the frame at full
// size in a window of its own, which follows every frame set after it while it is open, names
// the frame's time and closes with Escape.
class FramePreview : public QLabel {
    Q_OBJECT

public:
    explicit FramePreview(QSize box, QWidget* parent = nullptr);

    // The frame shown, taken at takenAt (invalid: not known, as for a picked area); the thumbnail
    // follows a moment later (frameShown).
    void setFrame(const QImage& frame, const QDateTime& takenAt = {});
    QDateTime frameTime() const { return m_takenAt; }
    // The frame shown was sent again (the same picture) at takenAt.
    void setFrameTime(const QDateTime& takenAt);
    QImage frame() const { return m_frame; }
    // The full-size window, while it is open.
    QWidget* fullSizeWindow() const { return m_fullSize; }

Q_SIGNALS:
    // The thumbnail of the frame last set is on screen.
    void frameShown();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCoro::Task<> showThumbnail(QImage frame, quint64 serial);
    void openFullSize();
    void showFullSize();

    QSize m_box;
    QImage m_frame;
    QDateTime m_takenAt;
    quint64 m_serial = 0; // a thumbnail finishing after a newer frame was set is dropped
    QPointer<QWidget> m_fullSize;
};
