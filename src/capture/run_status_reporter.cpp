#include "capture/run_status_reporter.h"

#include "bridge/wire_format.h"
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
    RunStatus status;
    status.word = m_session.signalDestinations().lastWord();
    status.updatedUnixMs = m_wordUnixMs;
    status.replyUnixMs = m_replyUnixMs;
    status.http = m_http;
    status.state = CaptureSession::runStateName(m_session.runState()).toLatin1();
    return status;
}

void RunStatusReporter::onFrameAnswered(const AnsweredFrame& frame) {
    // An upload without a reply leaves the last reply's time and status; the state tells of it.
    if (frame.reply.replied) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_replyUnixMs = now;
        m_http = frame.reply.status;
        // The file took this reply's word: its time is now, unless the server refused the frame
        // (the file then holds a HOLD that no accepted reply named). A reply that names no word
        // of the file (WAIT) leaves the word and its time as they were.
        if (wire::signalFileWord(frame.reply.signal)) {
            const bool accepted = frame.reply.status >= 200 && frame.reply.status < 300;
            m_wordUnixMs = accepted ? std::optional<qint64>(now) : std::nullopt;
        }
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
