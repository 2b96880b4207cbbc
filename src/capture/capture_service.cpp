#include "capture/capture_service.h"

#include "bridge/status_text.h"
#include "bridge/trade_bridge.h"
#include "capture/screen_thread.h"
#include "core/await_future.h"
#include "core/console_line.h"
#include "png/png_encoder.h"
#include "screen/screen_backend.h"
#include "settings/config.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMutex>
#include <QPromise>
#include <QThreadPool>
#include <cmath>
#include <limits>
#include <variant>

using namespace Qt::StringLiterals;

// The last frame encoded, shared by the workers that encode.
class PreviousFrame {
public:
    std::optional<EncodedFrame> get() const {
        QMutexLocker lock(&m_mutex);
        return m_frame;
    }
    void set(const EncodedFrame& frame) {
        QMutexLocker lock(&m_mutex);
        m_frame = frame;
    }

private:
    mutable QMutex m_mutex;
    std::optional<EncodedFrame> m_frame;
};

namespace {

// Runs on a worker: the frame with its PNG bytes, or the console's line for why there is none.
std::variant<EncodedFrame, QString> encodeFrame(const QImage& image,
                                                const std::optional<EncodedFrame>& previous,
                                                const PngEncoder& encoder) {
    std::variant<EncodedFrame, EncodeFailure> encoded = encodeOrReuse(image, previous, encoder);
    if (auto* frame = std::get_if<EncodedFrame>(&encoded))
        return std::move(*frame);
    return std::get<EncodeFailure>(encoded) == EncodeFailure::Conversion
               ? u"Failed to convert image"_s
               : u"Failed to convert to PNG"_s;
}

// What a cycle brings back to the GUI thread: the encoded frame, or none and the message for the
// window (empty when the window is to stay as it is) with the console's line for why (empty when
// nothing failed), and what the grab saw and learnt of the target.
struct Captured {
    std::optional<EncodedFrame> frame;
    QString errorMessage;
    QString failureLine;
    Sight sight;
    std::optional<WindowIdentity> anchor;
    QString anchorNote;
};

// The grab on the screen thread, then at once the encoding on the shared pool, without a trip
// through the GUI thread in between. isCapturing is cleared as soon as the grab is done, so the
// next tick may grab while this frame is encoded.
QFuture<Captured> grabAndEncode(std::shared_ptr<ScreenSource> source, CaptureTarget target,
                                bool coverBlocks, std::shared_ptr<std::atomic<bool>> isCapturing,
                                std::shared_ptr<PreviousFrame> previous, PngEncoder encoder) {
    // One promise of our own carries the frame from the screen thread to the pool and back: Qt
    // 6.4's QFuture::then() onto a pool could run its continuation on a future already gone when
    // the controller went away with cycles still out, and crash.
    auto promise = std::make_shared<QPromise<Captured>>();
    QFuture<Captured> future = promise->future();
    promise->start();
    screenThread().start([=] {
        Grabbed grabbed = grabTarget(source, target, coverBlocks);
        isCapturing->store(false);
        QThreadPool::globalInstance()->start([=, grabbed = std::move(grabbed)] {
            Captured captured{std::nullopt,  grabbed.errorMessage, grabbed.failureLine,
                              grabbed.sight, grabbed.anchor,       grabbed.anchorNote};
            if (grabbed.image) {
                auto encoded = encodeFrame(*grabbed.image, previous->get(), encoder);
                // A failed grab or encoding leaves the previous frame as it was.
                if (auto* frame = std::get_if<EncodedFrame>(&encoded)) {
                    previous->set(*frame);
                    captured.frame = std::move(*frame);
                } else {
                    captured.failureLine = std::get<QString>(encoded);
                }
            }
            promise->addResult(std::move(captured));
            promise->finish();
        });
    });
    return future;
}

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
      m_previousFrame(std::make_shared<PreviousFrame>()), m_bridge(new TradeBridge(this)),
      m_isCapturing(std::make_shared<std::atomic<bool>>(false)), m_lastSignal(u"HOLD"_s) {}

CaptureService::~CaptureService() = default;

void CaptureService::startCapture(Config& config, const DesktopScreenList& screens) {
    std::variant<StoredTarget, StartRefusal> found = storedTarget(config, screens, *m_source);
    if (const auto* refusal = std::get_if<StartRefusal>(&found)) {
        consoleLine(u"Capture not started: "_s + refusal->console);
        setWarningMessage(QString());
        setErrorMessage(refusal->message);
        return;
    }
    const StoredTarget& stored = std::get<StoredTarget>(found);
    if (!stored.anchorTrouble.isEmpty())
        consoleLine(stored.anchorTrouble);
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
    m_failureLine.clear();
    // A shared window is its own permission: its first grab restores it. Listing the displays
    // would open the screens' session, and may ask the user to share a screen besides.
    if (!isSharedWindowDisplay(target.display.name))
        checkScreenRecordingPermission(); // runs on; its outcome arrives later

    if (m_timer) // a Start while running replaces the old timer instead of leaving it ticking
        m_timer->deleteLater();
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(tickInterval(config.intervalSec()));
    connect(m_timer, &QTimer::timeout, this, &CaptureService::onTick);
    m_timer->start();
}

void CaptureService::stopCapture() {
    setIsRunning(false);
    setSight({}, false); // what a stopped capture saw is no news
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    releaseMemoryWhenIdle();
}

void CaptureService::releaseMemoryWhenIdle() {
    if (m_isRunning || m_cyclesInFlight > 0)
        return;
    // After the grabs queued before it; freeing a few large blocks never blocks for long.
    (void)QtConcurrent::run(&screenThread(), [source = m_source] {
        source->releaseUnusedMemory();
        releaseEncoderMemory();
    });
}

void CaptureService::onTick() {
    if (!m_isRunning || m_isCapturing->load() || m_cyclesInFlight >= kMaxCyclesInFlight)
        return; // a grab still running or too many cycles out: dropped, not queued
    m_isCapturing->store(true);
    ++m_cyclesInFlight;
    captureCycle();
}

// Coroutines hold a guard on the controller: one destroyed while they wait ends them quietly.

QCoro::Task<> CaptureService::checkScreenRecordingPermission() {
    QPointer<CaptureService> self(this);
    const QString refused = co_await onPool(screenThread(), &probeScreen, m_source);
    if (self && !refused.isEmpty())
        setErrorMessage(refused);
}

QCoro::Task<> CaptureService::captureCycle() {
    QPointer<CaptureService> self(this);
    // Every way out of the cycle frees its place, unless the controller is gone.
    struct InFlight {
        QPointer<CaptureService>& owner;
        ~InFlight() {
            if (!owner)
                return;
            --owner->m_cyclesInFlight;
            owner->releaseMemoryWhenIdle(); // the last cycle after a stop
        }
    } inFlight{self};

    // Numbered as it is grabbed: replies are applied in the order of their frames.
    const quint64 frameNumber = m_bridge->numberFrame();
    const bool coverBlocks = m_config && m_config->sendNothingWhenCovered();
    QFuture<Captured> captured =
        grabAndEncode(m_source, m_target, coverBlocks, m_isCapturing, m_previousFrame, m_encoder);
    const Captured done = co_await awaitFuture(std::move(captured));
    if (!self)
        co_return;
    if (!done.errorMessage.isEmpty())
        setErrorMessage(done.errorMessage);
    tellOfFailure(done.failureLine, done.frame.has_value());
    if (done.anchor && !(*done.anchor == m_target.anchor)) {
        // Named, found again or taken afresh: kept, so the next Start looks for it by its names.
        if (!done.anchorNote.isEmpty())
            consoleLine(consoleTime() + u" "_s + done.anchorNote);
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
        if (!done.frame && (!done.errorMessage.isEmpty() || m_sightBlocks))
            setCaptureFailing(true);
    }
    const std::optional<EncodedFrame>& frame = done.frame;
    if (!frame || !m_config)
        co_return;
    setCaptureFailing(false);

    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    const qint64 sent = QDateTime::currentMSecsSinceEpoch();
    auto reply = std::make_shared<FrameReply>();
    QCoro::Task<> upload = m_bridge->sendFrame(frame->png, *m_config, reply, frameNumber);
    co_await upload;
    if (!self)
        co_return;
    setScreenshotCount(m_screenshotCount + 1);
    if (!reply->current)
        co_return; // a newer frame's answer came first: this one changes nothing shown
    // The frame first: the state it brings (an answer again, a refusal) is known as the word shows.
    Q_EMIT frameAnswered(AnsweredFrame{sent, frame->png, frame->image.size(), *reply});
    setLastSignal(m_bridge->lastSignal());

    // A frame that reused the last one's bytes shows the same picture: nothing new to show.
    if (!m_keepsSentFrames || frame->png.isSharedWith(m_lastFramePng))
        co_return;
    m_lastFramePng = frame->png;
    m_lastFrame = frame->image;
    Q_EMIT lastFrameChanged();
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
    switch (sight.kind) {
    case Sight::Kind::Minimised:
    case Sight::Kind::OnAnotherDesktop:
    case Sight::Kind::Shaded:
    case Sight::Kind::Closed:
    case Sight::Kind::Ambiguous:
    case Sight::Kind::OtherChart:
    case Sight::Kind::ComingBack:
        blocks = true; // there is no chart to send
        break;
    case Sight::Kind::Clear:
    case Sight::Kind::Covered:
    case Sight::Kind::AnchorGone:
    case Sight::Kind::AnchorAway:
        break;
    }
    const QString message = sightText(sight, blocks);
    const bool changed = !(sight == m_sight) || blocks != m_sightBlocks;
    if (!changed)
        return;
    if (m_isRunning) {
        if (message.isEmpty())
            consoleLine(consoleTime() + u" "_s + sightEndedText(m_sight));
        else
            consoleLine(consoleTime() + u" "_s + message);
    }
    m_sight = sight;
    m_sight.newId.reset();
    m_sightBlocks = blocks;
    m_sightMessage = message;
    Q_EMIT sightChanged();
}

void CaptureService::tellOfFailure(const QString& line, bool framed) {
    if (!line.isEmpty()) {
        if (line != m_failureLine)
            consoleLine(line);
        m_failureLine = line;
    } else if (framed && !m_failureLine.isEmpty()) {
        consoleLine(u"Screen capture works again."_s);
        m_failureLine.clear();
    }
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
