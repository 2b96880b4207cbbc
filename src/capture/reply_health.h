#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class CaptureService;
class Config;

// Watches whether the analysis server still answers while the capture runs. A server that stops
// replying would otherwise look the same as one that keeps answering HOLD: once no reply has come
// for one interval and kReplyGrace (silentAfter()), the server counts as silent, so the run says so
// from the first missed interval; after a quiet spell of noReplyAfter() the console says "No reply
// from the server for N s" once. The next reply ends both. Time in which nothing could be sent (the
// grab failing, the chart away) is not the server's silence: the count starts again when frames go
// out again. Also keeps the time of the last reply with status 200.
//
// Lives on the GUI thread beside the controller it watches.
class ReplyHealth : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString warning READ warning NOTIFY warningChanged)
    Q_PROPERTY(QDateTime lastGoodReply READ lastGoodReply NOTIFY lastGoodReplyChanged)

public:
    static constexpr std::chrono::seconds kShortestQuiet{30};
    // How long after an interval a reply may still come before the server counts as silent.
    static constexpr std::chrono::seconds kReplyGrace{2};

    // One interval and kReplyGrace.
    static std::chrono::milliseconds silentAfter(double intervalSec);

    // How long the server may stay silent: three intervals, at least kShortestQuiet, unless the
    // setting names another span (a positive, finite number of seconds).
    static std::chrono::milliseconds noReplyAfter(double intervalSec, double settingSec);

    // config must outlive the watch; it is read at every Start.
    ReplyHealth(CaptureService& capture, Config& config, QObject* parent = nullptr);

    // Empty while replies arrive in time or the capture is stopped.
    QString warning() const { return m_warning; }
    // The chart its console line names ("EURUSD_H1: No reply …"); empty: none.
    void setConsoleName(const QString& name) { m_consoleName = name; }
    // No reply for silentAfter() while running; false when stopped.
    bool silent() const { return m_silent; }
    // When the quiet spell began: the last reply, or the Start or the frames going out again
    // after it; UTC milliseconds.
    qint64 quietSinceMs() const { return m_quietSinceMs; }
    // Invalid until the first good reply.
    QDateTime lastGoodReply() const { return m_lastGoodReply; }

Q_SIGNALS:
    void warningChanged();
    void silentChanged();
    void lastGoodReplyChanged();

private:
    void onRunningChanged();
    void onReply();
    void check();
    void restartQuiet();
    void setWarning(const QString& warning);
    void setSilent(bool silent);

    CaptureService& m_capture;
    Config& m_config;
    QTimer m_check;
    QElapsedTimer m_quiet; // since the last reply, or since Start
    qint64 m_quietSinceMs = 0;
    std::chrono::milliseconds m_limit{0};
    std::chrono::milliseconds m_silentAfter{0};
    QString m_warning;
    QString m_consoleName;
    bool m_silent = false;
    QDateTime m_lastGoodReply;
};
