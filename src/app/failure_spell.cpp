/*
 * Turns a session's run state into at most one began() and one ended() per spell: leaving Running
 * starts a single-shot timer, and only its timeout announces.
 */
#include "app/failure_spell.h"

#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "settings/config.h"

#include <algorithm>
#include <utility>

using RunState = CaptureSession::RunState;

std::chrono::milliseconds FailureSpell::noticedAfter(double intervalSec) {
    // A tick of 1000 ms gives max(2000, 5000) = 5000 ms, one of 4000 ms gives 8000 ms.
    return std::max(2 * CaptureService::tickInterval(intervalSec), kShortestNoticed);
}

FailureSpell::FailureSpell(CaptureSession& session, QObject* parent)
    : QObject(parent), m_session(session) {
    m_wait.setSingleShot(true);
    m_wait.setTimerType(Qt::PreciseTimer); // a coarse one may fire early: "at least" is the rule
    connect(&m_wait, &QTimer::timeout, this, &FailureSpell::announce);
    connect(&session, &CaptureSession::runStateChanged, this, &FailureSpell::onRunState);
    // The session may already be failing when it is followed, and no change signal would tell of
    // that.
    onRunState();
}

void FailureSpell::onRunState() {
    const RunState state = m_session.runState();
    const bool failing = state != RunState::Running && state != RunState::Stopped;
    if (failing == m_inSpell)
        return; // no spell, or the same one with another reason
    m_inSpell = failing;
    if (failing) {
        m_wait.start(noticedAfter(m_session.config().intervalSec()));
        return;
    }
    m_wait.stop();
    // Cleared on Stop too, so the next spell begins unannounced.
    const bool announced = std::exchange(m_announced, false);
    if (announced && state == RunState::Running)
        Q_EMIT ended();
}

void FailureSpell::announce() {
    if (!m_inSpell)
        return;
    m_announced = true;
    Q_EMIT began();
}
