#include "capture/reply_health.h"

#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "core/console_line.h"
#include "settings/config.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using std::chrono::milliseconds;

std::chrono::milliseconds ReplyHealth::noReplyAfter(double intervalSec, double settingSec) {
    constexpr double kLongest = 365.0 * 24 * 3600 * 1000; // a year: any longer means never
    if (std::isfinite(settingSec) && settingSec > 0)
        return milliseconds(qint64(std::min(settingSec * 1000.0, kLongest)));
    const double interval = double(CaptureService::tickInterval(intervalSec).count());
    return std::max(milliseconds(qint64(std::min(3 * interval, kLongest))),
                    milliseconds(kShortestQuiet));
}

std::chrono::milliseconds ReplyHealth::silentAfter(double intervalSec) {
    return CaptureService::tickInterval(intervalSec) + kReplyGrace;
}

ReplyHealth::ReplyHealth(CaptureService& capture, Config& config, QObject* parent)
    : QObject(parent), m_capture(capture), m_config(config) {
    connect(&capture, &CaptureService::isRunningChanged, this, &ReplyHealth::onRunningChanged);
    // Every reply counts a frame, whatever its status; a request without a reply does not.
    connect(&capture.bridge(), &TradeBridge::framesChanged, this, &ReplyHealth::onReply);
    connect(&capture.bridge(), &TradeBridge::uploadsOKChanged, this, [this] {
        m_lastGoodReply = QDateTime::currentDateTime();
        Q_EMIT lastGoodReplyChanged();
    });
    // Frames going out again after a spell with nothing sent: the server has had no chance yet.
    connect(&capture, &CaptureService::captureFailingChanged, this, [this] {
        if (!m_capture.captureFailing() && m_capture.isRunning())
            restartQuiet();
    });
    connect(&m_check, &QTimer::timeout, this, &ReplyHealth::check);
}

void ReplyHealth::onRunningChanged() {
    if (!m_capture.isRunning()) {
        m_check.stop();
        setWarning(QString());
        setSilent(false);
        return;
    }
    if (m_check.isActive())
        return; // a Start while running keeps counting the silence so far
    m_limit = noReplyAfter(m_config.intervalSec(), m_config.noReplyAfterSec());
    m_silentAfter = std::min(silentAfter(m_config.intervalSec()), m_limit);
    m_quiet.start();
    m_quietSinceMs = QDateTime::currentMSecsSinceEpoch();
    // Often enough that the count of seconds moves by one at a time, and silence is seen soon.
    m_check.start(std::min(milliseconds(1000), std::max(m_silentAfter / 4, milliseconds(50))));
}

void ReplyHealth::onReply() {
    restartQuiet();
}

void ReplyHealth::restartQuiet() {
    m_quiet.start();
    m_quietSinceMs = QDateTime::currentMSecsSinceEpoch();
    setWarning(QString());
    setSilent(false);
}

void ReplyHealth::check() {
    const milliseconds quiet(m_quiet.elapsed());
    if (quiet >= m_silentAfter)
        setSilent(true);
    if (quiet < m_limit)
        return;
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet).count();
    const QString text = u"No reply from the server for %1 s"_s.arg(seconds);
    if (m_warning.isEmpty())
        consoleLine(m_consoleName.isEmpty() ? text
                                            : m_consoleName + u": "_s + text); // once a spell
    setWarning(text);
}

void ReplyHealth::setSilent(bool silent) {
    if (silent == m_silent)
        return;
    m_silent = silent;
    Q_EMIT silentChanged();
}

void ReplyHealth::setWarning(const QString& warning) {
    if (warning == m_warning)
        return;
    m_warning = warning;
    Q_EMIT warningChanged();
}
