#include "capture/signal_timeline.h"

#include "capture/capture_service.h"
#include "capture/capture_session.h"

#include <QDateTime>
#include <algorithm>

SignalTimeline::SignalTimeline(QObject* parent) : QObject(parent) {}

void SignalTimeline::watch(CaptureSession& session) {
    connect(&session.capture(), &CaptureService::isRunningChanged, this, [this, &session] {
        if (session.capture().isRunning())
            begin(QDateTime::currentMSecsSinceEpoch());
    });
    connect(&session, &CaptureSession::frameAnswered, this, &SignalTimeline::add);
    connect(&session, &CaptureSession::runStateChanged, this, [this, &session] {
        if (session.runState() == CaptureSession::RunState::CaptureFailed)
            addFailure(QDateTime::currentMSecsSinceEpoch(), session.runProblem());
    });
}

qint64 SignalTimeline::spanStartMs(qint64 nowMs) const {
    return std::max(m_startMs, nowMs - kSpanMs);
}

void SignalTimeline::begin(qint64 nowMs) {
    m_startMs = nowMs;
    m_segments.clear();
    m_failures.clear();
    Q_EMIT changed();
}

void SignalTimeline::add(const AnsweredFrame& frame) {
    const qint64 at = frame.sentUtcMs;
    if (m_startMs == 0)
        m_startMs = at;
    if (!frame.reply.replied || frame.reply.status != 200)
        m_failures.append({at, frame.reply.text});
    if (frame.reply.replied) {
        Segment* last = m_segments.isEmpty() ? nullptr : &m_segments.last();
        if (!last || last->word != frame.reply.signal) {
            if (last)
                last->endMs = at;
            m_segments.append({at, 0, frame.reply.signal, frame.reply.rule});
        } else {
            last->rule = frame.reply.rule; // the latest reply's rule for the word
        }
    }
    trim(at);
    Q_EMIT changed();
}

void SignalTimeline::addFailure(qint64 atMs, const QString& text) {
    m_failures.append({atMs, text});
    Q_EMIT changed();
}

void SignalTimeline::trim(qint64 nowMs) {
    const qint64 from = nowMs - kSpanMs;
    m_segments.removeIf(
        [from](const Segment& segment) { return segment.endMs != 0 && segment.endMs < from; });
    m_failures.removeIf([from](const Mark& mark) { return mark.atMs < from; });
}
