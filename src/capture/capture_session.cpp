#include "capture/capture_session.h"

#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/reply_health.h"
#include "capture/screen_thread.h"
#include "core/await_future.h"
#include "settings/config.h"

#include <QPointer>

using namespace Qt::StringLiterals;

CaptureSession::CaptureSession(std::shared_ptr<ScreenSource> source, ScreenLister screens,
                               QObject* parent)
    : QObject(parent), m_config(new Config(this)),
      m_capture(new CaptureService(std::move(source), this)),
      m_health(new ReplyHealth(*m_capture, *m_config, this)), m_screens(std::move(screens)) {
    connect(m_capture, &CaptureService::lastSignalChanged, this, &CaptureSession::onSignal);
}

CaptureSession::~CaptureSession() = default;

TradeBridge& CaptureSession::bridge() const {
    return m_capture->bridge();
}

SignalDestinations& CaptureSession::signalDestinations() const {
    return m_capture->bridge().signalDestinations();
}

QString CaptureSession::missingSettings() const {
    const bool noAccount = m_config->accountID().isEmpty();
    const bool noKey = m_config->apiKey().isEmpty();
    if (noAccount && noKey)
        return u"Not started: the Account ID and the API key are missing."_s;
    if (noAccount)
        return u"Not started: the Account ID is missing."_s;
    if (noKey)
        return u"Not started: the API key is missing."_s;
    return QString();
}

QCoro::Task<> CaptureSession::start() {
    QPointer<CaptureSession> self(this);
    const quint64 start = ++m_starts;
    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<DesktopScreenList> listing = m_screens(*m_config);
    const DesktopScreenList screens = co_await listing;
    if (!self || start != m_starts)
        co_return;
    m_capture->startCapture(*m_config, screens);
}

void CaptureSession::stop() {
    ++m_starts;
    m_capture->stopCapture();
}

QString CaptureSession::signalText() const {
    return m_capture->lastSignal();
}

void CaptureSession::onSignal() {
    // The controller has just copied the bridge's text; its word belongs to the same outcome.
    m_signalWord = m_capture->bridge().lastSignalWord();
    Q_EMIT signalChanged();
}

namespace {

QCoro::Task<DesktopScreenList> listed(DesktopScreenList screens) {
    co_return screens;
}

// Runs on the screen thread.
DesktopScreenList listBackendScreens(std::shared_ptr<ScreenSource> source, QString regionDisplay,
                                     double recordedScale) {
    DisplayList displays = source->displays();
    if (const auto* error = std::get_if<ScreenError>(&displays))
        return *error;
    return desktopScreensOf(std::get<QList<DisplayInfo>>(displays), source->measuresInPoints(),
                            regionDisplay, recordedScale);
}

QCoro::Task<DesktopScreenList> listOnScreenThread(std::shared_ptr<ScreenSource> source,
                                                  QString regionDisplay, double recordedScale) {
    co_return co_await onPool(screenThread(), &listBackendScreens, std::move(source),
                              std::move(regionDisplay), recordedScale);
}

} // namespace

CaptureSession::ScreenLister windowSystemScreenLister() {
    return [](Config& config) {
        const QList<DesktopScreen> screens = windowSystemScreens();
        const QString name = config.regionDisplay();
        for (const DesktopScreen& screen : screens) {
            if (name.isEmpty() || screen.name == name) {
                if (config.regionScale() != screen.scale)
                    config.setRegionScale(screen.scale);
                break;
            }
        }
        return listed(screens);
    };
}

CaptureSession::ScreenLister backendScreenLister(std::shared_ptr<ScreenSource> source) {
    return [source](Config& config) {
        return listOnScreenThread(source, config.regionDisplay(), config.regionScale());
    };
}
