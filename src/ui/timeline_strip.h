#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

class SignalTimeline;

// The strip under the latest signal: the last hour (or since Start) from left to right, one
// coloured segment per word in the colour guide's colours, and a dark tick where an upload failed
// or a grab sent nothing. Hovering gives the time, the word and the rule (or what failed). It only
// paints what the timeline holds.
class TimelineStrip : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // UTC milliseconds now

    explicit TimelineStrip(const SignalTimeline& timeline, QWidget* parent = nullptr);
    // For tests: another clock.
    TimelineStrip(const SignalTimeline& timeline, Clock clock, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // What hovering at x (in the strip) shows; empty over the empty part.
    QString toolTipAt(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The strip's x of a time, and the time at an x, for the span drawn now.
    double xOf(qint64 utcMs, qint64 from, qint64 to) const;

    const SignalTimeline& m_timeline;
    Clock m_clock;
    QTimer m_tick; // the time axis moves on
};
