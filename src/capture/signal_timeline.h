#pragma once

#include "capture/answered_frame.h"
#include "capture/capture_session.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

// The last hour of the run (or since Start, when that is shorter) as the panel's strip shows it:
// one segment per word, from the reply that brought it until the next change, and one per outage
// (the server silent, the upload refused, nothing sent), from when the session's state said so
// until the next answered frame. A word never lasts through an outage: after one, the next
// answered frame begins a segment of its own, also when it names the same word. Fed by the
// session's answered frames and its state; held in memory on the GUI thread, so drawing it never
// asks the journal anything.
class SignalTimeline : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kSpanMs = 60 * 60 * 1000;

    struct Segment {
        enum class Kind {
            Word,        // an answered frame named word
            NoReply,     // the server silent, or an upload unanswered
            Refused,     // the server answered with a status other than 2xx
            NothingSent, // the grab failed or the chart was away
        };
        qint64 startMs = 0; // UTC milliseconds
        qint64 endMs = 0;   // 0: it lasts
        Kind kind = Kind::Word;
        QString word;    // a word's, as received
        QString rule;    // a word's, the latest reply's
        QString problem; // an outage's: the session's runProblem()

        bool isOutage() const { return kind != Kind::Word; }
    };

    explicit SignalTimeline(QObject* parent = nullptr);
    // Follows session from now on: a Start begins a new timeline.
    void watch(CaptureSession& session);

    // The run's start (or the first frame); 0 before it.
    qint64 startMs() const { return m_startMs; }
    // The span the strip draws at nowMs: from the later of the start and an hour ago.
    qint64 spanStartMs(qint64 nowMs) const;
    // Oldest first, each ending where the next begins (the last may last).
    QList<Segment> segments() const { return m_segments; }

    // What a run, its frames and its states add; public so a test can feed one without a capture.
    // A Start at nowMs: the run is Running.
    void begin(qint64 nowMs);
    // A frame whose answer came at answeredMs. An accepted reply (2xx) names a word from the
    // frame's sending on (or from answeredMs when it was sent before the outage it ends); other
    // outcomes leave the segments to the state that follows them.
    void add(const AnsweredFrame& frame, qint64 answeredMs);
    // The session's state is state since sinceMs, with problem, as of nowMs. Entering an outage
    // ends what lasts at sinceMs; a new problem in the same outage begins another at nowMs;
    // Stopped ends what lasts. Running changes nothing: the next answered frame ends the outage.
    void noteState(CaptureSession::RunState state, const QString& problem, qint64 sinceMs,
                   qint64 nowMs);
    // Forgets what ended before an hour ago.
    void trim(qint64 nowMs);

Q_SIGNALS:
    void changed();

private:
    Segment* lasting();
    // Ends what lasts at atMs (never before its start) and returns the time it ended.
    qint64 endLasting(qint64 atMs);

    qint64 m_startMs = 0;
    QList<Segment> m_segments;
    CaptureSession::RunState m_state = CaptureSession::RunState::Stopped;
};
