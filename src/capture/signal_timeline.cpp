#include "capture/signal_timeline.h"

#include "capture/capture_service.h"

#include <QDateTime>
#include <algorithm>

using RunState = CaptureSession::RunState;
using Kind = SignalTimeline::Segment::Kind;

namespace {

qint64 now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The outage a state is, or Word for one that is none.
Kind outageOf(RunState state) {
    switch (state) {
    case RunState::NoReply:
        return Kind::NoReply;
    case RunState::Refused:
        return Kind::Refused;
    case RunState::CaptureFailed:
        return Kind::NothingSent;
    case RunState::Running:
    case RunState::Stopped:
        break;
    }
    return Kind::Word;
}

} // namespace

SignalTimeline::SignalTimeline(QObject* parent) : QObject(parent) {}

void SignalTimeline::watch(CaptureSession& session) {
    connect(&session.capture(), &CaptureService::isRunningChanged, this, [this, &session] {
        if (session.capture().isRunning())
            begin(now());
    });
    connect(&session, &CaptureSession::frameAnswered, this,
            [this](const AnsweredFrame& frame) { add(frame, now()); });
    connect(&session, &CaptureSession::runStateChanged, this, [this, &session] {
        noteState(session.runState(), session.runProblem(), session.runStateSinceMs(), now());
    });
}

qint64 SignalTimeline::spanStartMs(qint64 nowMs) const {
    return std::max(m_startMs, nowMs - kSpanMs);
}

void SignalTimeline::begin(qint64 nowMs) {
    m_startMs = nowMs;
    m_segments.clear();
    m_state = RunState::Running;
    Q_EMIT changed();
}

SignalTimeline::Segment* SignalTimeline::lasting() {
    if (m_segments.isEmpty() || m_segments.last().endMs != 0)
        return nullptr;
    return &m_segments.last();
}

qint64 SignalTimeline::endLasting(qint64 atMs) {
    Segment* last = lasting();
    if (!last)
        return m_segments.isEmpty() ? atMs : std::max(atMs, m_segments.last().endMs);
    last->endMs = std::max(atMs, last->startMs);
    return last->endMs;
}

void SignalTimeline::add(const AnsweredFrame& frame, qint64 answeredMs) {
    if (m_startMs == 0)
        m_startMs = frame.sentUtcMs;
    const FrameReply& reply = frame.reply;
    const bool accepted = reply.replied && reply.status >= 200 && reply.status < 300;
    // Nothing is being sent, or the run is over: a late answer to an earlier frame changes that
    // not.
    if (!accepted || m_state == RunState::CaptureFailed || m_state == RunState::Stopped) {
        trim(answeredMs);
        Q_EMIT changed();
        return;
    }
    Segment* last = lasting();
    if (last && !last->isOutage() && last->word == reply.signal) {
        last->rule = reply.rule; // the latest reply's rule for the word
    } else {
        qint64 at = frame.sentUtcMs;
        // Sent before the outage began (it waited for its answer through it): the outage lasted
        // until the answer came.
        if (last && last->isOutage() && at < last->startMs)
            at = answeredMs;
        at = endLasting(at);
        Segment word;
        word.startMs = at;
        word.word = reply.signal;
        word.rule = reply.rule;
        m_segments.append(word);
    }
    trim(answeredMs);
    Q_EMIT changed();
}

void SignalTimeline::noteState(RunState state, const QString& problem, qint64 sinceMs,
                               qint64 nowMs) {
    const bool entered = state != m_state;
    m_state = state;
    const Kind outage = outageOf(state);
    Segment* last = lasting();
    if (state == RunState::Stopped) {
        if (last)
            endLasting(sinceMs);
    } else if (outage != Kind::Word) {
        const bool same = last && last->kind == outage;
        if (same && last->problem == problem) {
            // The same spell goes on (e.g. the state came back to it before any answer).
        } else if (entered || same) {
            // Entered: at the state's start. The problem changed within it: from now.
            Segment spell;
            spell.startMs = endLasting(entered ? sinceMs : nowMs);
            spell.kind = outage;
            spell.problem = problem;
            m_segments.append(spell);
        }
        // Otherwise an answer has ended the spell already (the state follows it): the next change
        // of state says more.
    }
    trim(nowMs);
    Q_EMIT changed();
}

void SignalTimeline::trim(qint64 nowMs) {
    const qint64 from = nowMs - kSpanMs;
    m_segments.removeIf(
        [from](const Segment& segment) { return segment.endMs != 0 && segment.endMs < from; });
}
