#pragma once

#include "capture/answered_frame.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

class CaptureSession;

// The last hour of the run (or since Start, when that is shorter) as the panel's strip shows it:
// one segment per word, from the reply that brought it until the next change, and a mark for every
// upload that failed (no reply, or a status other than 200) and every grab that sent nothing. Fed
// by the session's answered frames and its state; held in memory on the GUI thread, so drawing it
// never asks the journal anything.
class SignalTimeline : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kSpanMs = 60 * 60 * 1000;

    struct Segment {
        qint64 startMs = 0; // UTC milliseconds
        qint64 endMs = 0;   // 0: it lasts
        QString word;       // as received
        QString rule;
    };
    struct Mark {
        qint64 atMs = 0;
        QString text; // what failed
    };

    explicit SignalTimeline(QObject* parent = nullptr);
    // Follows session from now on: a Start begins a new timeline.
    void watch(CaptureSession& session);

    // The run's start (or the first frame); 0 before it.
    qint64 startMs() const { return m_startMs; }
    // The span the strip draws at nowMs: from the later of the start and an hour ago.
    qint64 spanStartMs(qint64 nowMs) const;
    QList<Segment> segments() const { return m_segments; }
    QList<Mark> failures() const { return m_failures; }

    // What a run and its frames add; public so a test can feed one without a capture.
    void begin(qint64 nowMs);
    void add(const AnsweredFrame& frame);
    void addFailure(qint64 atMs, const QString& text);
    // Forgets what ended before an hour ago.
    void trim(qint64 nowMs);

Q_SIGNALS:
    void changed();

private:
    qint64 m_startMs = 0;
    QList<Segment> m_segments;
    QList<Mark> m_failures;
};
