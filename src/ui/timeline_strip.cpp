#include "ui/timeline_strip.h"

#include "capture/signal_timeline.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kHeight = 12;
constexpr int kMarkReach = 3; // pixels either side of a tick that hovering finds it

QString timeText(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime().toString(u"HH:mm:ss"_s);
}

} // namespace

TimelineStrip::TimelineStrip(const SignalTimeline& timeline, QWidget* parent)
    : TimelineStrip(
          timeline, [] { return QDateTime::currentMSecsSinceEpoch(); }, parent) {}

TimelineStrip::TimelineStrip(const SignalTimeline& timeline, Clock clock, QWidget* parent)
    : QWidget(parent), m_timeline(timeline), m_clock(std::move(clock)) {
    setObjectName(u"timeline"_s);
    setAccessibleName(u"Signal timeline"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&timeline, &SignalTimeline::changed, this, qOverload<>(&QWidget::update));
    m_tick.setInterval(5000);
    connect(&m_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_tick.start();
}

QSize TimelineStrip::sizeHint() const {
    return QSize(240, kHeight);
}

QSize TimelineStrip::minimumSizeHint() const {
    return QSize(60, kHeight);
}

double TimelineStrip::xOf(qint64 utcMs, qint64 from, qint64 to) const {
    if (to <= from)
        return width();
    return double(utcMs - from) / double(to - from) * width();
}

void TimelineStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bar(0, 2, width(), height() - 4);
    painter.fillRect(bar, palette().color(QPalette::Mid).lighter(130));
    if (m_timeline.startMs() == 0)
        return;
    const qint64 now = m_clock();
    const qint64 from = m_timeline.spanStartMs(now);
    for (const SignalTimeline::Segment& segment : m_timeline.segments()) {
        const double left = std::max(0.0, xOf(segment.startMs, from, now));
        const double right = segment.endMs == 0 ? width() : xOf(segment.endMs, from, now);
        if (right <= 0)
            continue;
        painter.fillRect(QRectF(left, bar.top(), std::max(1.0, right - left), bar.height()),
                         panel_text::signalColour(segment.word));
    }
    // Dark, so a failure never reads as a SELL.
    painter.setPen(QPen(palette().color(QPalette::WindowText), 2));
    for (const SignalTimeline::Mark& mark : m_timeline.failures()) {
        const double x = xOf(mark.atMs, from, now);
        if (x >= 0)
            painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
}

QString TimelineStrip::toolTipAt(int x) const {
    if (m_timeline.startMs() == 0)
        return {};
    const qint64 now = m_clock();
    const qint64 from = m_timeline.spanStartMs(now);
    for (const SignalTimeline::Mark& mark : m_timeline.failures()) {
        if (std::abs(xOf(mark.atMs, from, now) - x) <= kMarkReach)
            return timeText(mark.atMs) + u" \u00B7 "_s + mark.text;
    }
    for (const SignalTimeline::Segment& segment : m_timeline.segments()) {
        const double left = xOf(segment.startMs, from, now);
        const double right = segment.endMs == 0 ? width() : xOf(segment.endMs, from, now);
        if (x < left || x > right)
            continue;
        QString text = timeText(segment.startMs) + u" \u2013 "_s +
                       (segment.endMs == 0 ? u"now"_s : timeText(segment.endMs)) + u" \u00B7 "_s +
                       segment.word;
        if (!segment.rule.isEmpty())
            text += u" \u00B7 "_s + segment.rule;
        return text;
    }
    return {};
}

bool TimelineStrip::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString text = toolTipAt(help->pos().x());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}
