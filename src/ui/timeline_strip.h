#pragma once

#include "capture/signal_timeline.h"

#include <QTimer>
#include <QWidget>
#include <functional>

// The strip under the latest signal: the last hour (or since Start) from left to right, one
// coloured segment per word in the colour guide's colours, and one per outage, dark and patterned
// so that it never reads as a word, whatever colours the eye tells apart: stripes while the server
// is silent, a cross-hatch while it refuses the uploads, dots while nothing is sent. An outage is
// drawn at least a few pixels wide, however short. Hovering gives the span with the word and the
// rule, or with what went wrong, as plain text. It only paints what the timeline holds.
class TimelineStrip : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // UTC milliseconds now

    explicit TimelineStrip(const SignalTimeline& timeline, QWidget* parent = nullptr);
    // For tests: another clock.
    TimelineStrip(const SignalTimeline& timeline, Clock clock, QWidget* parent = nullptr);

    // Paints timeline from now on instead.
    void setTimeline(const SignalTimeline& timeline);
    const SignalTimeline& timeline() const { return *m_timeline; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // What hovering at x (in the strip) shows, as plain text; empty over the empty part.
    QString toolTipAt(int x) const;

    // How an outage of kind is filled.
    static QBrush outageBrush(SignalTimeline::Segment::Kind kind);
    // The colour under an outage's pattern.
    static QColor outageColour();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The strip's x of a time, for the span drawn now.
    double xOf(qint64 utcMs, qint64 from, qint64 to) const;
    // Where segment lies on the strip, from left to right, as drawn at now.
    std::pair<double, double> extentOf(const SignalTimeline::Segment& segment, qint64 from,
                                       qint64 now) const;

    const SignalTimeline* m_timeline;
    QMetaObject::Connection m_changes;
    Clock m_clock;
    QTimer m_tick; // the time axis moves on
};
