#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class CaptureSession;

// A spell in which the signal is not relayed: from the moment a running session leaves Running
// (no answer, a refused upload, nothing sent) until it is Running again. A change of reason inside
// it is the same spell; Stop ends it without a word. It is announced once it has lasted long
// enough to be no passing hiccup, and then its end too, so that a relay that fails on and off
// tick by tick costs nothing and a lasting failure costs two notices.
class FailureSpell : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kShortestNoticed{5000};
    // How long a spell lasts before it is announced: two capture intervals, at least
    // kShortestNoticed.
    static std::chrono::milliseconds noticedAfter(double intervalSec);

    // Follows session, which must outlive it; its settings give the interval as a spell begins.
    explicit FailureSpell(CaptureSession& session, QObject* parent = nullptr);

    // Whether a spell is under way and has been announced.
    bool isAnnounced() const { return m_announced; }

Q_SIGNALS:
    // The spell has lasted noticedAfter(); the session's runProblem() and stateLineAt() say why.
    void began();
    // An announced spell has ended: frames are sent and answered again.
    void ended();

private:
    void onRunState();
    void announce();

    CaptureSession& m_session;
    QTimer m_wait;
    bool m_inSpell = false;
    bool m_announced = false;
};
