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

// The outcome of one grab on the screen thread: a picture, or none and the message for the window
// (empty when the window is to stay as it is); what the tick saw of the chart; and what it learnt
// of the target (the chosen window's new id, the window a screen region lies on).
struct Grabbed {
    std::optional<QImage> image;
    QString errorMessage;
    Sight sight;
    quint32 foundAnchor = 0;
};

Grabbed failed(const ScreenError& error) {
    consoleLine(u"Screen capture failed: "_s + error.description);
    return Grabbed{std::nullopt, u"Screen capture failed: "_s + error.message, {}, 0};
}

std::optional<Grabbed> unusableSize(const QRectF& region, const std::optional<QSize>& pixelSize) {
    if (pixelSize)
        return std::nullopt;
    return failed(
        {u"the capture rectangle %1, %2, %3 x %4 has no usable pixel size"_s.arg(region.x())
             .arg(region.y())
             .arg(region.width())
             .arg(region.height()),
         u"The capture rectangle is too large or not a number."_s});
}

// The chosen window now: by its id while that is the window chosen, else found again by class
// and title; or the sight that says why there is none to grab.
std::variant<WindowInfo, Sight, ScreenError> lookUpWindow(WindowSource& windows,
                                                          const WindowIdentity& identity) {
    if (identity.id != 0) {
        WindowState state = windows.window(identity.id);
        if (const auto* error = std::get_if<ScreenError>(&state))
            return *error;
        if (const auto* absence = std::get_if<WindowAbsence>(&state);
            absence && *absence == WindowAbsence::Minimised)
            return Sight{Sight::Kind::Minimised, windowLabel(identity), {}, std::nullopt};
        // An id the server has given to another program's window since is no longer the chart.
        if (const auto* window = std::get_if<WindowInfo>(&state);
            window && window->className == identity.className &&
            window->instanceName == identity.instanceName)
            return *window;
    }
    WindowList listed = windows.windows();
    if (const auto* error = std::get_if<ScreenError>(&listed))
        return *error;
    WindowLookup found = findAgain(std::get<QList<WindowInfo>>(listed), identity);
    if (auto* sight = std::get_if<Sight>(&found))
        return *sight;
    return std::get<WindowInfo>(found);
}

// The window read off the screen (no Composite) or the screen region lying under another window.
Sight coverOf(WindowSource& windows, quint32 anchor, const QRect& area) {
    WindowList listed = windows.windows();
    if (const auto* list = std::get_if<QList<WindowInfo>>(&listed)) {
        if (const std::optional<WindowInfo> cover = coveringWindow(*list, anchor, area))
            return Sight{Sight::Kind::Covered, cover->title, {}, std::nullopt};
    }
    return {}; // a listing that fails says nothing of covers: the grab goes on
}

Grabbed grabWindow(WindowSource& windows, const CaptureTarget& target, bool coverBlocks) {
    const WindowIdentity& identity = *target.window;
    auto looked = lookUpWindow(windows, identity);
    if (const auto* error = std::get_if<ScreenError>(&looked))
        return failed(*error);
    if (auto* sight = std::get_if<Sight>(&looked))
        return Grabbed{std::nullopt, QString(), *sight, 0};
    const WindowInfo& window = std::get<WindowInfo>(looked);
    Grabbed grabbed;
    if (window.id != identity.id)
        grabbed.sight.newId = window.id;

    const std::optional<QSize> pixelSize = grabPixelSize(target.region);
    if (auto refused = unusableSize(target.region, pixelSize))
        return *refused;
    const QRectF rect = pointsToPixels(target.region, target.display.scale);
    if (!windows.readsCoveredWindows()) {
        const QRect area = rect.normalized().translated(window.geometry.topLeft()).toAlignedRect() &
                           window.geometry;
        Sight cover = coverOf(windows, window.id, area);
        cover.newId = grabbed.sight.newId;
        grabbed.sight = cover;
        if (cover.kind == Sight::Kind::Covered && coverBlocks)
            return grabbed;
    }
    GrabResult result = windows.grabWindow(window, rect, *pixelSize);
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        Grabbed failure = failed(*error);
        failure.sight = grabbed.sight;
        return failure;
    }
    grabbed.image = std::get<QImage>(result);
    return grabbed;
}

// Runs on the screen thread. Every failure is on the console before it returns.
Grabbed grabTarget(std::shared_ptr<ScreenSource> source, CaptureTarget target, bool coverBlocks) {
    if (target.window) {
        WindowSource* windows = source->windowSource();
        if (!windows) // checked at Start; a source does not lose its windows
            return failed({u"the screen backend has no window source"_s,
                           u"This desktop does not let the program see other windows."_s});
        return grabWindow(*windows, target, coverBlocks);
    }

    const DisplayChoice& choice = target.display;
    const QRectF& region = target.region;
    DisplayInfo display{kSharedWindowDisplay, {}};
    if (choice.name != kSharedWindowDisplay) {
        DisplayList listed = source->displays();
        if (const auto* error = std::get_if<ScreenError>(&listed))
            return failed(*error);
        const auto& displays = std::get<QList<DisplayInfo>>(listed);
        if (displays.isEmpty()) {
            consoleLine(u"No displays available to capture"_s);
            return {};
        }
        const std::optional<qsizetype> index = findDisplay(displays, choice);
        if (!index) {
            QStringList names;
            for (const DisplayInfo& one : displays)
                names.append(u"\"%1\""_s.arg(one.name));
            return failed({u"display \"%1\" is not among the displays (%2)"_s.arg(
                               choice.name, names.join(u", "_s)),
                           u"The display \"%1\" is no longer connected."_s.arg(choice.name)});
        }
        display = displays[*index];
    }

    const std::optional<QSize> pixelSize = grabPixelSize(region);
    if (auto refused = unusableSize(region, pixelSize))
        return *refused;
    // One pixel per point is sent, whatever the display's scale.
    const double scale = source->measuresInPoints() ? 1.0 : choice.scale;
    const QRectF rect = pointsToPixels(region, scale);

    Grabbed grabbed;
    if (WindowSource* windows = source->windowSource()) {
        const QRect area = rect.normalized().translated(display.geometry.topLeft()).toAlignedRect();
        quint32 anchor = target.anchor;
        if (anchor == 0) {
            WindowList listed = windows->windows();
            if (const auto* list = std::get_if<QList<WindowInfo>>(&listed)) {
                if (const std::optional<WindowInfo> under = windowAt(*list, area.center(), true))
                    anchor = grabbed.foundAnchor = under->id;
            }
        }
        if (anchor != 0) {
            grabbed.sight = coverOf(*windows, anchor, area);
            if (grabbed.sight.kind == Sight::Kind::Covered && coverBlocks)
                return grabbed;
        }
    }
    GrabResult result = source->grab(display, rect, *pixelSize);
    if (const auto* error = std::get_if<ScreenError>(&result)) {
        Grabbed failure = failed(*error);
        failure.sight = grabbed.sight;
        failure.foundAnchor = grabbed.foundAnchor;
        return failure;
    }
    grabbed.image = std::get<QImage>(result);
    return grabbed;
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
// window (empty when the window is to stay as it is), and what the grab saw of the target.
struct Captured {
    std::optional<EncodedFrame> frame;
    QString errorMessage;
    Sight sight;
    quint32 foundAnchor = 0;
};

// The grab on the screen thread, then at once the encoding on the shared pool, without a trip
// through the GUI thread in between. isCapturing is cleared as soon as the grab is done, so the
// next tick may grab while this frame is encoded.
QFuture<Captured> grabAndEncode(std::shared_ptr<ScreenSource> source, CaptureTarget target,
                                bool coverBlocks, std::shared_ptr<std::atomic<bool>> isCapturing,
                                std::shared_ptr<PreviousFrame> previous, PngEncoder encoder) {
    QFuture<Grabbed> grab = QtConcurrent::run(&screenThread(), [=] {
        Grabbed grabbed = grabTarget(source, target, coverBlocks);
        isCapturing->store(false);
        return grabbed;
    });
    return grab.then(QThreadPool::globalInstance(), [=](Grabbed grabbed) {
        Captured captured{std::nullopt, grabbed.errorMessage, grabbed.sight, grabbed.foundAnchor};
        if (!grabbed.image)
            return captured;
        captured.frame = encodeFrame(*grabbed.image, previous->get(), encoder);
        if (captured.frame) // a failed grab or encoding leaves the previous frame as it was
            previous->set(*captured.frame);
        return captured;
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

void CaptureService::refuseStart(const QString& console, const QString& message) {
    consoleLine(u"Capture not started: "_s + console);
    setWarningMessage(QString());
    setErrorMessage(message);
}

void CaptureService::startCapture(Config& config, const DesktopScreenList& screens) {
    if (const auto* error = std::get_if<ScreenError>(&screens)) {
        refuseStart(u"the screens could not be listed: "_s + error->description,
                    u"Screen capture failed: "_s + error->message);
        return;
    }
    const QList<DesktopScreen>& listed = std::get<QList<DesktopScreen>>(screens);
    CaptureTarget target;
    target.region = config.regionRect();
    const QString name = config.regionDisplay();

    if (const std::optional<QString> stored = config.regionWindow()) {
        auto read = readWindowIdentity(*stored);
        if (const auto* error = std::get_if<WindowIdentityError>(&read)) {
            refuseStart(error->message, error->message);
            return;
        }
        const WindowIdentity& identity = std::get<WindowIdentity>(read);
        if (identity.system == WindowIdentity::System::Portal) {
            if (!m_source->measuresInPoints()) {
                const QString why = u"The region lies in a window shared through the desktop "
                                    u"portal, which this desktop does not use. Pick the region "
                                    u"again."_s;
                refuseStart(why, why);
                return;
            }
            target.display.name = kSharedWindowDisplay;
            startCapture(config, target);
            return;
        }
        WindowSource* windows = m_source->windowSource();
        if (!windows) {
            const QString why = u"The region lies in the window %1, but this desktop does not let "
                                u"the program see other windows. Pick the region again."_s.arg(
                                    windowLabel(identity));
            refuseStart(why, why);
            return;
        }
        const QString here = windows->displayName();
        const QString there = canonicalDisplayName(identity.display);
        if (!there.isEmpty() && there != here) {
            const QString why =
                u"The chart window %1 was chosen on display %2, not on this one "
                u"(%3). Pick the region again."_s.arg(windowLabel(identity), there, here);
            refuseStart(why, why);
            return;
        }
        // The window may lie on any display; its points are those of the display it was picked
        // on, where that is still connected.
        const std::optional<DisplayChoice> display = displayChoiceFor(name, listed);
        if (display)
            target.display = *display;
        else if (config.regionScale() > 0)
            target.display.scale = config.regionScale();
        target.window = identity;
        startCapture(config, target);
        return;
    }

    const std::optional<DisplayChoice> display = displayChoiceFor(name, listed);
    if (!display) {
        refuseStart(u"the region's display \"%1\" is not connected"_s.arg(name),
                    u"The display \"%1\" is not connected. Select the region again."_s.arg(name));
        return;
    }
    const QRectF& region = target.region;
    const Placement placement =
        display->size.isEmpty() ? Placement::Inside : placementOf(region, display->size);
    if (placement == Placement::Outside) {
        refuseStart(u"the region %1, %2, %3 x %4 lies outside its display (%5 x %6 points)"_s
                        .arg(region.x())
                        .arg(region.y())
                        .arg(region.width())
                        .arg(region.height())
                        .arg(display->size.width())
                        .arg(display->size.height()),
                    u"The capture region lies entirely outside the screen. Select the region "
                    u"again."_s);
        return;
    }
    target.display = *display;
    target.anchor = config.regionAnchor();
    startCapture(config, target);
    if (placement == Placement::PartlyOutside)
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
    // A shared window is its own permission: its first grab restores it. Listing the displays
    // would open the screens' session, and may ask the user to share a screen besides.
    if (target.display.name != kSharedWindowDisplay)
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

    const bool coverBlocks = m_config && m_config->sendNothingWhenCovered();
    QFuture<Captured> captured =
        grabAndEncode(m_source, m_target, coverBlocks, m_isCapturing, m_previousFrame, m_encoder);
    const Captured done = co_await awaitFuture(std::move(captured));
    if (!self)
        co_return;
    if (!done.errorMessage.isEmpty())
        setErrorMessage(done.errorMessage);
    if (done.foundAnchor != 0 && m_target.anchor == 0)
        m_target.anchor = done.foundAnchor;
    if (done.sight.newId && m_target.window) {
        // Found again under a new id: kept, so the next tick and the next run look there first.
        m_target.window->id = *done.sight.newId;
        if (m_config)
            m_config->setRegionWindow(windowIdentityText(*m_target.window));
    }
    if (m_isRunning) // a tick that ends after Stop has nothing to say of the chart any more
        setSight(done.sight, coverBlocks && done.sight.kind == Sight::Kind::Covered);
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

void CaptureService::setSight(const Sight& sight, bool blocks) {
    if (sight.kind == Sight::Kind::Minimised || sight.kind == Sight::Kind::Closed ||
        sight.kind == Sight::Kind::Ambiguous)
        blocks = true;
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

void CaptureService::setWarningMessage(const QString& value) {
    m_warningMessage = value;
    Q_EMIT warningMessageChanged();
}
