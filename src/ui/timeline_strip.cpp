/*
 * Draws a timeline's segments along a time axis that ends at now, and tells which one lies under
 * the pointer. Painting and hovering both read the clock, span and segments afresh and place
 * segments with extentOf, so a tooltip follows what is drawn. No positions are cached: the
 * timeline's changed signal and a timer just ask for a repaint. The timeline is held by pointer,
 * not owned, and must stay alive as long as the strip shows it.
 */
#include "ui/timeline_strip.h"

#include "ui/panel_text.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

using namespace Qt::StringLiterals;
using Segment = SignalTimeline::Segment;

namespace {

constexpr int kHeight = 12;
constexpr double kNarrowestOutage = 3; // pixels: a single failed upload still shows
constexpr int kOutageReach = 3;        // pixels either side of a narrow outage that hovering finds

QString timeText(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime().toString(u"HH:mm:ss"_s);
}

} // namespace

TimelineStrip::TimelineStrip(const SignalTimeline& timeline, QWidget* parent)
    : TimelineStrip(
          timeline, [] { return QDateTime::currentMSecsSinceEpoch(); }, parent) {}

TimelineStrip::TimelineStrip(const SignalTimeline& timeline, Clock clock, QWidget* parent)
    : QWidget(parent), m_timeline(&timeline), m_clock(std::move(clock)) {
    setObjectName(u"timeline"_s);
    setAccessibleName(u"Signal timeline"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_changes = connect(&timeline, &SignalTimeline::changed, this, qOverload<>(&QWidget::update));
    // Now moves even when no segment changes. Over an hour, a strip 240 pixels wide shifts by one
    // pixel in 15 seconds, so a repaint every 5 keeps up at that width.
    m_tick.setInterval(5000);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_tick.start();
}

void TimelineStrip::setTimeline(const SignalTimeline& timeline) {
    // Without this the former timeline would go on causing repaints.
    disconnect(m_changes);
    m_timeline = &timeline;
    m_changes = connect(&timeline, &SignalTimeline::changed, this, qOverload<>(&QWidget::update));
    update();
}

QSize TimelineStrip::sizeHint() const {
    return QSize(240, kHeight);
}

QSize TimelineStrip::minimumSizeHint() const {
    return QSize(60, kHeight);
}

QColor TimelineStrip::outageColour() {
    return QColor(0x3a, 0x3a, 0x3c);
}

QBrush TimelineStrip::outageBrush(Segment::Kind kind) {
    const QColor lines(0xd0, 0xd0, 0xd4);
    switch (kind) {
    case Segment::Kind::NoReply:
        return QBrush(lines, Qt::BDiagPattern);
    case Segment::Kind::Refused:
        return QBrush(lines, Qt::DiagCrossPattern);
    case Segment::Kind::NothingSent:
        return QBrush(lines, Qt::Dense6Pattern);
    case Segment::Kind::Word:
        break;
    }
    return QBrush(outageColour());
}

// Linear and not clamped: with a span of 3,600,000 ms and a width of 240, a time 900,000 ms after
// from lies at 60, and one before from is negative. An empty span gives the right edge instead of
// a division by zero.
double TimelineStrip::xOf(qint64 utcMs, qint64 from, qint64 to) const {
    if (to <= from)
        return width();
    return double(utcMs - from) / double(to - from) * width();
}

std::pair<double, double> TimelineStrip::extentOf(const Segment& segment, qint64 from,
                                                  qint64 now) const {
    const double left = std::max(0.0, xOf(segment.startMs, from, now));
    // An endMs of 0 means the segment is still going on, so it reaches the right edge.
    double right = segment.endMs == 0 ? width() : xOf(segment.endMs, from, now);
    if (segment.isOutage() && right - left < kNarrowestOutage && right > 0) {
        // Widened about its middle: an outage from 100 to 100.4 becomes 98.7 to 101.7. At either
        // end of the strip the clamp cuts off what would stick out.
        const double middle = (left + right) / 2;
        return {std::max(0.0, middle - kNarrowestOutage / 2),
                std::min(double(width()), middle + kNarrowestOutage / 2)};
    }
    return {left, std::max(right, left + 1.0)};
}

void TimelineStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bar(0, 2, width(), height() - 4);
    painter.fillRect(bar, palette().color(QPalette::Mid).lighter(130));
    if (m_timeline->startMs() == 0)
        return;
    const qint64 now = m_clock();
    const qint64 from = m_timeline->spanStartMs(now);
    const QList<Segment> segments = m_timeline->segments();
    // Words first, so that an outage widened to be seen lies over its neighbours.
    for (const bool outages : {false, true}) {
        for (const Segment& segment : segments) {
            if (segment.isOutage() != outages)
                continue;
            const auto [left, right] = extentOf(segment, from, now);
            if (right <= 0)
                continue;
            if (!outages) {
                painter.fillRect(QRectF(left, bar.top(), right - left, bar.height()),
                                 panel_text::signalColour(segment.word));
                continue;
            }
            // Taller than a word, so even a sliver stands out.
            const QRectF area(left, 0, right - left, height());
            // The pattern brushes leave their gaps transparent, so the dark ground goes down
            // first.
            painter.fillRect(area, outageColour());
            painter.setBrushOrigin(0, 0);
            painter.fillRect(area, outageBrush(segment.kind));
        }
    }
}

QString TimelineStrip::toolTipAt(int x) const {
    if (m_timeline->startMs() == 0)
        return {};
    const qint64 now = m_clock();
    const qint64 from = m_timeline->spanStartMs(now);
    const QList<Segment> segments = m_timeline->segments();
    const auto text = [](const Segment& segment) {
        QString line = timeText(segment.startMs) + u" \u2013 "_s +
                       (segment.endMs == 0 ? u"now"_s : timeText(segment.endMs)) + u" \u00B7 "_s;
        if (segment.isOutage())
            return line + segment.problem;
        line += segment.word;
        if (!segment.rule.isEmpty())
            line += u" \u00B7 "_s + segment.rule;
        return line;
    };
    // An outage first: a narrow one is found a little beside it, as it is drawn over its
    // neighbours.
    for (const Segment& segment : segments) {
        if (!segment.isOutage())
            continue;
        auto [left, right] = extentOf(segment, from, now);
        // An outage drawn from 98.7 to 101.7 is 3 wide, no more than 6, and so answers from 95.7
        // to 104.7. A wider one is easy enough to hit and keeps its drawn edges.
        if (right - left <= 2 * kOutageReach) {
            left -= kOutageReach;
            right += kOutageReach;
        }
        if (x >= left && x <= right)
            return text(segment);
    }
    // An outage has already missed x in a range at least as wide, so a hit here is a word. Where
    // two words meet, both ends count and the earlier in the list wins.
    for (const Segment& segment : segments) {
        const auto [left, right] = extentOf(segment, from, now);
        if (x >= left && x <= right)
            return text(segment);
    }
    return {};
}

bool TimelineStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The text depends on where the pointer is, so it is made for each request rather than set
        // once. An empty one hides the tip, so that the last segment's text does not linger over
        // the empty part.
        auto* help = static_cast<QHelpEvent*>(event);
        // What the server and the window system named is shown as written, never as markup.
        const QString text = panel_text::plainToolTip(toolTipAt(help->pos().x()));
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}
