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
// replying would otherwise look the same as one that keeps answering HOLD: after a quiet spell of
// noReplyAfter() the warning reads "No reply from the server for N s" (and the console says so
// once); the next reply clears it. Also keeps the time of the last reply with status 200.
//
// Lives on the GUI thread beside the controller it watches.
class ReplyHealth : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString warning READ warning NOTIFY warningChanged)
    Q_PROPERTY(QDateTime lastGoodReply READ lastGoodReply NOTIFY lastGoodReplyChanged)

public:
    static constexpr std::chrono::seconds kShortestQuiet{30};

    // How long the server may stay silent: three intervals, at least kShortestQuiet, unless the
    // setting names another span (a positive, finite number of seconds).
    static std::chrono::milliseconds noReplyAfter(double intervalSec, double settingSec);

    // config must outlive the watch; it is read at every Start.
    ReplyHealth(CaptureService& capture, Config& config, QObject* parent = nullptr);

    // Empty while replies arrive in time or the capture is stopped.
    QString warning() const { return m_warning; }
    // Invalid until the first good reply.
    QDateTime lastGoodReply() const { return m_lastGoodReply; }

Q_SIGNALS:
    void warningChanged();
    void lastGoodReplyChanged();

private:
    void onRunningChanged();
    void onReply();
    void check();
    void setWarning(const QString& warning);

    CaptureService& m_capture;
    Config& m_config;
    QTimer m_check;
    QElapsedTimer m_quiet; // since the last reply, or since Start
    std::chrono::milliseconds m_limit{0};
    QString m_warning;
    QDateTime m_lastGoodReply;
};
