#pragma once

#include "capture/answered_frame.h"
#include "terminals/status_file.h"

#include <QObject>
#include <QTimer>

class CaptureSession;

// Keeps the status file beside every signal file up to date with one session: after every
// answered frame, at every change of the run's state, and at Stop. The events of one turn of the
// event loop (a reply and the change of state it brings) make one write, so the file never shows
// the one without the other. Nothing is written before the session's first Start: until then this
// process has nothing to say.
//
// Lives on the GUI thread; the writes go through the session's SignalDestinations, after the
// signal file's own.
class RunStatusReporter : public QObject {
    Q_OBJECT

public:
    explicit RunStatusReporter(CaptureSession& session);

    // What the file says after the next write.
    RunStatus status() const;
    // Whether a status file was written in this run.
    bool hasWritten() const { return m_started; }

    // The process is on its way out: writes state=stopped now, whatever the capture says, and
    // nothing after it. SignalDestinations::finishWrites then waits for the write to end.
    void writeStopped();

private:
    void onFrameAnswered(const AnsweredFrame& frame);
    void onRunStateChanged();
    void writeNow();

    CaptureSession& m_session;
    QTimer m_pending;                    // single shot, at the end of this turn of the event loop
    std::optional<qint64> m_wordUnixMs;  // when an accepted reply last named the file's word
    std::optional<qint64> m_replyUnixMs; // the last reply of any kind
    qint64 m_http = 0;
    bool m_started = false;
    bool m_finished = false;
};
