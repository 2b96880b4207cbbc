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
#include <QMutex>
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

// The outcome of one grab on the worker: a picture, or none and the message for the window
// (empty when the window is to stay as it is).
struct Grabbed {
    std::optional<QImage> image;
    QString errorMessage;
};

// Runs on a worker. Every failure is on the console before it returns.
Grabbed grabRegion(std::shared_ptr<ScreenSource> source, QRectF region, DisplayChoice choice) {
    const auto fail = [](const ScreenError& error) {
        consoleLine(u"Screen capture failed: "_s + error.description);
        return Grabbed{std::nullopt, u"Screen capture failed: "_s + error.message};
    };

    DisplayList listed = source->displays();
    if (const auto* error = std::get_if<ScreenError>(&listed))
        return fail(*error);
    const auto& displays = std::get<QList<DisplayInfo>>(listed);
    if (displays.isEmpty()) {
        consoleLine(u"No displays available to capture"_s);
        return {};
    }

    const std::optional<QSize> pixelSize = grabPixelSize(region);
    if (!pixelSize) {
        return fail(
            {u"the capture rectangle %1, %2, %3 x %4 has no usable pixel size"_s.arg(region.x())
                 .arg(region.y())
                 .arg(region.width())
                 .arg(region.height()),
             u"The capture rectangle is too large or not a number."_s});
    }
    const std::optional<qsizetype> index = findDisplay(displays, choice);
    if (!index) {
        QStringList names;
        for (const DisplayInfo& display : displays)
            names.append(u"\"%1\""_s.arg(display.name));
        return fail({u"display \"%1\" is not among the displays (%2)"_s.arg(choice.name,
                                                                            names.join(u", "_s)),
                     u"The display \"%1\" is no longer connected."_s.arg(choice.name)});
    }
    // One pixel per point is sent, whatever the display's scale.
    const double scale = source->measuresInPoints() ? 1.0 : choice.scale;
    GrabResult grabbed = source->grab(displays[*index], pointsToPixels(region, scale), *pixelSize);
    if (const auto* error = std::get_if<ScreenError>(&grabbed))
        return fail(*error);
    return {std::get<QImage>(grabbed), QString()};
}

// Runs on a worker: the frame with its PNG bytes, or nothing after one console line.
std::optional<EncodedFrame> encodeFrame(const QImage& image,
                                        const std::optional<EncodedFrame>& previous,
                                        const PngEncoder& encoder) {
    std::variant<EncodedFrame, EncodeFailure> encoded = encodeOrReuse(image, previous, encoder);
    if (auto* frame = std::get_if<EncodedFrame>(&encoded))
        return std::move(*frame);
    consoleLine(std::get<EncodeFailure>(encoded) == EncodeFailure::Conversion
                    ? u"Failed to convert image"_s
                    : u"Failed to convert to PNG"_s);
    return std::nullopt;
}

// What a cycle brings back to the GUI thread: the encoded frame, or none and the message for the
// window (empty when the window is to stay as it is).
struct Captured {
    std::optional<EncodedFrame> frame;
    QString errorMessage;
};

// The grab on the screen thread, then at once the encoding on the shared pool, without a trip
// through the GUI thread in between. isCapturing is cleared as soon as the grab is done, so the
// next tick may grab while this frame is encoded.
QFuture<Captured> grabAndEncode(std::shared_ptr<ScreenSource> source, QRectF region,
                                DisplayChoice choice,
                                std::shared_ptr<std::atomic<bool>> isCapturing,
                                std::shared_ptr<PreviousFrame> previous, PngEncoder encoder) {
    QFuture<Grabbed> grab = QtConcurrent::run(&screenThread(), [=] {
        Grabbed grabbed = grabRegion(source, region, choice);
        isCapturing->store(false);
        return grabbed;
    });
    return grab.then(QThreadPool::globalInstance(), [=](Grabbed grabbed) {
        if (!grabbed.image)
            return Captured{std::nullopt, grabbed.errorMessage};
        std::optional<EncodedFrame> frame = encodeFrame(*grabbed.image, previous->get(), encoder);
        if (frame) // a failed grab or encoding leaves the previous frame as it was
            previous->set(*frame);
        return Captured{std::move(frame), grabbed.errorMessage};
    });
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
    if (const auto* error = std::get_if<ScreenError>(&screens)) {
        consoleLine(u"Capture not started: the screens could not be listed: "_s +
                    error->description);
        setWarningMessage(QString());
        setErrorMessage(u"Screen capture failed: "_s + error->message);
        return;
    }
    const QRectF region = config.regionRect();
    const QString name = config.regionDisplay();
    const std::optional<DisplayChoice> display =
        displayChoiceFor(name, std::get<QList<DesktopScreen>>(screens));
    if (!display) {
        consoleLine(
            u"Capture not started: the region's display \"%1\" is not connected"_s.arg(name));
        setWarningMessage(QString());
        setErrorMessage(
            u"The display \"%1\" is not connected. Select the region again."_s.arg(name));
        return;
    }
    const Placement placement =
        display->size.isEmpty() ? Placement::Inside : placementOf(region, display->size);
    if (placement == Placement::Outside) {
        consoleLine(u"Capture not started: the region %1, %2, %3 x %4 lies outside its display "
                    u"(%5 x %6 points)"_s.arg(region.x())
                        .arg(region.y())
                        .arg(region.width())
                        .arg(region.height())
                        .arg(display->size.width())
                        .arg(display->size.height()));
        setWarningMessage(QString());
        setErrorMessage(
            u"The capture region lies entirely outside the screen. Select the region again."_s);
        return;
    }
    startCapture(config, region, *display);
    if (placement == Placement::PartlyOutside)
        setWarningMessage(
            u"Part of the capture region lies outside the screen; that part is sent black."_s);
}

void CaptureService::startCapture(Config& config, const QRectF& region,
                                  const DisplayChoice& display) {
    m_config = &config;
    m_region = region;
    m_display = display;
    setIsRunning(true);
    setScreenshotCount(0);
    setErrorMessage(QString());
    setWarningMessage(QString());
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

    QFuture<Captured> captured =
        grabAndEncode(m_source, m_region, m_display, m_isCapturing, m_previousFrame, m_encoder);
    const Captured done = co_await awaitFuture(std::move(captured));
    if (!self)
        co_return;
    if (!done.errorMessage.isEmpty())
        setErrorMessage(done.errorMessage);
    const std::optional<EncodedFrame>& frame = done.frame;
    if (!frame || !m_config)
        co_return;

    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> upload = m_bridge->sendFrame(frame->png, *m_config);
    co_await upload;
    if (!self)
        co_return;
    setScreenshotCount(m_screenshotCount + 1);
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

void CaptureService::setWarningMessage(const QString& value) {
    m_warningMessage = value;
    Q_EMIT warningMessageChanged();
}
