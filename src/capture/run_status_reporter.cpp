#include "capture/run_status_reporter.h"

#include "capture/capture_session.h"
#include "settings/config.h"
#include "terminals/signal_destinations.h"

#include <QDateTime>

RunStatusReporter::RunStatusReporter(CaptureSession& session)
    : QObject(&session), m_session(session) {
    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &RunStatusReporter::writeNow);
    connect(&session, &CaptureSession::frameAnswered, this, &RunStatusReporter::onFrameAnswered);
    connect(&session, &CaptureSession::runStateChanged, this,
            &RunStatusReporter::onRunStateChanged);
}

RunStatus RunStatusReporter::status() const {
    return {m_session.signalDestinations().lastWord(), m_updatedUnixMs, m_http,
            CaptureSession::runStateName(m_session.runState()).toLatin1()};
}

void RunStatusReporter::onFrameAnswered(const AnsweredFrame& frame) {
    // An upload without a reply leaves the last reply's time and status; the state tells of it.
    if (frame.reply.replied) {
        m_updatedUnixMs = QDateTime::currentMSecsSinceEpoch();
        m_http = frame.reply.status;
    }
    if (m_started)
        m_pending.start();
}

void RunStatusReporter::onRunStateChanged() {
    if (m_session.runState() != CaptureSession::RunState::Stopped)
        m_started = true;
    if (m_started)
        m_pending.start();
}

void RunStatusReporter::writeNow() {
    if (m_finished)
        return;
    m_pending.stop();
    m_session.signalDestinations().writeStatus(status(), m_session.config().terminalFolders());
}

void RunStatusReporter::writeStopped() {
    if (!m_started || m_finished)
        return;
    m_pending.stop();
    RunStatus stopped = status();
    stopped.state = CaptureSession::runStateName(CaptureSession::RunState::Stopped).toLatin1();
    m_finished = true;
    m_session.signalDestinations().writeStatus(stopped, m_session.config().terminalFolders());
}
