#include "capture/capture_service.h"

#include "bridge/status_text.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_memory.h"
#include "capture/chart_lane.h"
#include "capture/chart_ticks.h"
#include "capture/screen_pass.h"
#include "capture/screen_thread.h"
#include "core/await_future.h"
#include "core/console_line.h"
#include "png/png_encoder.h"
#include "screen/screen_backend.h"
#include "settings/config.h"

#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Runs on the screen thread: the probe's console line, and why the screen cannot be read (empty
// when it can).
QString probeScreen(std::shared_ptr<ScreenSource> source) {
    DisplayList listed = source->probe();
    if (const auto* error = std::get_if<ScreenError>(&listed)) {
        consoleLine(u"Screen recording permission error: "_s + error->description);
        return error->message;
    }
    consoleLine(u"Screen recording permission granted: %1 displays"_s.arg(
        std::get<QList<DisplayInfo>>(listed).size()));
    return {};
}

} // namespace

std::chrono::milliseconds CaptureService::tickInterval(double intervalSec) {
    using std::chrono::milliseconds;
    constexpr double kLongest = std::numeric_limits<int>::max(); // QTimer counts in int ms
    const double ms = intervalSec * 1000.0;
    if (!std::isfinite(ms) || ms < double(kMinimumInterval.count()))
        return kMinimumInterval;
    return milliseconds(static_cast<qint64>(std::min(ms, kLongest)));
}

CaptureService::CaptureService(QObject* parent) : CaptureService(sessionScreenSource(), parent) {}

CaptureService::CaptureService(std::shared_ptr<ScreenSource> source, QObject* parent)
    : CaptureService(
          std::move(source), [](const QImage& image) { return encodePng(image); }, parent) {}

CaptureService::CaptureService(std::shared_ptr<ScreenSource> source, PngEncoder encoder,
                               QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_encoder(std::move(encoder)),
      m_lane(std::make_shared<ChartLane>(this)), m_bridge(new TradeBridge(this)),
      m_lastSignal(u"HOLD"_s) {}

CaptureService::~CaptureService() {
    ChartTicks::shared().remove(this);
    m_lane->disown(); // what the screen and network threads still tell is dropped
}

void CaptureService::startCapture(Config& config, const DesktopScreenList& screens) {
    std::variant<StoredTarget, StartRefusal> found = storedTarget(config, screens, *m_source);
    if (const auto* refusal = std::get_if<StartRefusal>(&found)) {
        consoleLine(chartText(m_chartName, u"Capture not started: "_s + refusal->console));
        setWarningMessage(QString());
        setErrorMessage(refusal->message);
        return;
    }
    const StoredTarget& stored = std::get<StoredTarget>(found);
    if (!stored.anchorTrouble.isEmpty())
        consoleLine(chartText(m_chartName, stored.anchorTrouble));
    startCapture(config, stored.target);
    if (stored.partlyOutside)
        setWarningMessage(
            u"Part of the capture region lies outside the screen; that part is sent black."_s);
}

void CaptureService::startCapture(Config& config, const QRectF& region,
                                  const DisplayChoice& display) {
    CaptureTarget target;
    target.region = region;
    target.display = display;
    startCapture(config, target);
}

void CaptureService::startCapture(Config& config, const CaptureTarget& target) {
    m_config = &config;
    m_target = target;
    setIsRunning(true);
    setScreenshotCount(0);
    setErrorMessage(QString());
    setWarningMessage(QString());
    setSight({}, false);
    setCaptureFailing(false);
    m_failures.clear();
    m_freshStart = true;
    // A shared window is its own permission: its first grab restores it. Listing the displays
    // would open the screens' session, and may ask the user to share a screen besides.
    if (!isSharedWindowDisplay(target.display.name))
        checkScreenRecordingPermission(); // runs on; its outcome arrives later

    // A Start while running replaces the ticks it had.
    ChartTicks::shared().add(this, tickInterval(config.intervalSec()), [this] { return onTick(); });
}

void CaptureService::stopCapture() {
    setIsRunning(false);
    setSight({}, false); // what a stopped capture saw is no news
    ChartTicks::shared().remove(this);
    releaseMemoryWhenIdle();
}

void CaptureService::releaseMemoryWhenIdle() {
    if (!m_isRunning && m_cyclesInFlight == 0)
        releaseCaptureMemory(m_source);
}

std::optional<ChartGrab> CaptureService::onTick() {
    if (!m_isRunning || m_lane->isCapturing.load() || m_cyclesInFlight >= kMaxCyclesInFlight)
        return std::nullopt; // a grab still running or too many cycles out: dropped, not queued
    m_lane->isCapturing.store(true);
    ++m_cyclesInFlight;
    ChartGrab grab;
    grab.source = m_source;
    grab.target = m_target;
    grab.coverBlocks = m_config && m_config->sendNothingWhenCovered();
    grab.encoder = m_encoder;
    grab.lane = m_lane;
    if (m_config)
        grab.order = m_bridge->frameOrder(*m_config);
    grab.fresh = std::exchange(m_freshStart, false);
    // Numbered as it is grabbed: replies are applied in the order of their frames.
    const quint64 frameNumber = m_bridge->numberFrame();
    // Reports come through the lane, which drops them once this service is gone.
    grab.report = [this, frameNumber, coverBlocks = grab.coverBlocks](const TickReport& report) {
        onReport(report, frameNumber, coverBlocks);
    };
    return grab;
}

// Coroutines hold a guard on the controller: one destroyed while they wait ends them quietly.

QCoro::Task<> CaptureService::checkScreenRecordingPermission() {
    QPointer<CaptureService> self(this);
    const QString refused = co_await onPool(screenThread(), &probeScreen, m_source);
    if (self && !refused.isEmpty())
        setErrorMessage(refused);
}

void CaptureService::onReport(const TickReport& report, quint64 frameNumber, bool coverBlocks) {
    if (!report.outcomeTold)
        takeOutcome(report.outcome, coverBlocks);
    if (!report.ends)
        return; // the reply follows
    if (!report.uploaded) {
        endCycle();
        return;
    }
    finishUpload(report, frameNumber); // ends the cycle when done
}

void CaptureService::takeOutcome(const TickOutcome& done, bool coverBlocks) {
    if (!done.errorMessage.isEmpty())
        setErrorMessage(done.errorMessage);
    m_failures.tell(done.failureLine, done.frame.has_value());
    if (done.anchor && !(*done.anchor == m_target.anchor)) {
        // Named, found again or taken afresh: kept, so the next Start looks for it by its names.
        if (!done.anchorNote.isEmpty())
            consoleLine(consoleTime() + u" "_s + chartText(m_chartName, done.anchorNote));
        m_target.anchor = *done.anchor;
        if (m_config)
            m_config->setRegionAnchorWindow(windowIdentityText(*done.anchor));
    }
    if (done.sight.newId && m_target.window) {
        // Found again under a new id: kept, so the next tick and the next run look there first.
        m_target.window->id = *done.sight.newId;
        if (m_config)
            m_config->setRegionWindow(windowIdentityText(*m_target.window));
    }
    if (m_isRunning) { // a tick that ends after Stop has nothing to say of the chart any more
        // What lies over or under a screen region blocks only where the user asked for it.
        const bool onlyWhenAsked = done.sight.kind == Sight::Kind::Covered ||
                                   done.sight.kind == Sight::Kind::AnchorGone ||
                                   done.sight.kind == Sight::Kind::AnchorAway;
        setSight(done.sight, coverBlocks && onlyWhenAsked);
        // Nothing to send, and not for want of a change: the grab failed or the chart was away.
        if (!done.frame && (!done.errorMessage.isEmpty() || m_sight.blocks()))
            setCaptureFailing(true);
    }
    if (done.frame && m_config)
        setCaptureFailing(false); // a frame goes to the bridge
}

QCoro::Task<> CaptureService::finishUpload(TickReport report, quint64 frameNumber) {
    QPointer<CaptureService> self(this);
    // Every way out frees the cycle's place, unless the controller is gone.
    struct InFlight {
        QPointer<CaptureService>& owner;
        ~InFlight() {
            if (owner)
                owner->endCycle();
        }
    } inFlight{self};

    const EncodedFrame& frame = *report.outcome.frame;
    auto reply = std::make_shared<FrameReply>();
    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    // The frame is counted and shown as soon as its reply is published: the signal and status
    // files follow on the writer thread, in one trip, without the frame waiting for them.
    QCoro::Task<> answered =
        m_bridge->answerFrame(std::move(report.result), std::move(report.terminals), reply,
                              frameNumber, TradeBridge::FileStep::Started);
    co_await answered;
    if (!self)
        co_return;
    setScreenshotCount(m_screenshotCount + 1);
    if (!reply->current)
        co_return; // a newer frame's answer came first: this one changes nothing shown
    // The frame first: the state it brings (an answer again, a refusal) is known as the word shows.
    Q_EMIT frameAnswered(AnsweredFrame{report.sentUtcMs, frame.png, frame.image.size(), *reply});
    setLastSignal(m_bridge->lastSignal());

    // A frame that reused the last one's bytes shows the same picture: nothing new to show.
    if (!m_keepsSentFrames || frame.png.isSharedWith(m_lastFramePng))
        co_return;
    m_lastFramePng = frame.png;
    m_lastFrame = frame.image;
    Q_EMIT lastFrameChanged();
}

void CaptureService::endCycle() {
    --m_cyclesInFlight;
    releaseMemoryWhenIdle(); // the last cycle after a stop
}

void CaptureService::setIsRunning(bool value) {
    m_isRunning = value;
    Q_EMIT isRunningChanged();
}

void CaptureService::setScreenshotCount(qint64 value) {
    m_screenshotCount = value;
    Q_EMIT screenshotCountChanged();
}

void CaptureService::setLastSignal(const QString& value) {
    m_lastSignal = value;
    Q_EMIT lastSignalChanged();
}

void CaptureService::setErrorMessage(const QString& value) {
    m_errorMessage = status_text::cutForDisplay(value); // may quote the system or a portal
    Q_EMIT errorMessageChanged();
}

void CaptureService::setSight(const Sight& sight, bool blocks) {
    if (m_sight.take(sight, blocks, m_isRunning))
        Q_EMIT sightChanged();
}

void CaptureService::setCaptureFailing(bool failing) {
    if (failing == m_captureFailing)
        return;
    m_captureFailing = failing;
    Q_EMIT captureFailingChanged();
}

void CaptureService::setWarningMessage(const QString& value) {
    m_warningMessage = value;
    Q_EMIT warningMessageChanged();
}
