#include "screen/portal/portal_screen_source.h"

#include "core/console_line.h"
#include "screen/grab_area.h"
#include "screen/portal/pipewire_stream.h"
#include "screen/portal/portal_request.h"
#include "screen/portal/portal_screenshot.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

ScreenError screenErrorOf(const PortalError& error) {
    switch (error.kind) {
    case PortalError::Kind::Unavailable:
        return {error.description, u"The desktop portal offers no screen capture."_s};
    case PortalError::Kind::Refused:
        return {error.description,
                u"Screen sharing was not allowed. Press Start to choose a screen again."_s};
    case PortalError::Kind::NoAnswer:
        return {error.description, u"The desktop portal did not answer."_s};
    case PortalError::Kind::Failed:
        break;
    }
    return {error.description, u"The screen could not be read through the desktop portal."_s};
}

ScreenError streamError(const QString& description) {
    return {description, u"The screen could not be read through the desktop portal."_s};
}

// Why shareWindow() gave no window.
ScreenError windowChoiceError(const PortalError& error) {
    switch (error.kind) {
    case PortalError::Kind::Unavailable:
        return {error.description, u"The desktop portal offers no way to share a window."_s};
    case PortalError::Kind::Refused:
        return {error.description, u"No window was shared."_s};
    case PortalError::Kind::NoAnswer:
        return {error.description, u"The desktop portal did not answer."_s};
    case PortalError::Kind::Failed:
        break;
    }
    return {error.description, u"The window could not be read through the desktop portal."_s};
}

ScreenError windowStreamError(const QString& description) {
    return {description, u"The shared window could not be read through the desktop portal."_s};
}

// Why grabs of the shared window fail: the user has to pick one again.
ScreenError windowGone(const QString& why) {
    return {u"portal grab of the shared window: %1"_s.arg(why),
            u"The shared window is closed or no longer shared. Pick a window again."_s};
}

// The chart a console line is about: nothing for the first, whose lines read as before.
QString forChart(const QString& chart) {
    return chart.isEmpty() ? QString() : u" for the chart of settings group %1"_s.arg(chart);
}

// The whole newest frame of a stream, or nothing but its size.
std::variant<PipeWireStream::Copy, QString> wholeFrame(PipeWireStream& stream,
                                                       std::chrono::milliseconds timeout) {
    return stream.copyLatest([](QSize frame) { return QRect(QPoint(0, 0), frame); }, timeout);
}
std::variant<PipeWireStream::Copy, QString> frameSize(PipeWireStream& stream,
                                                      std::chrono::milliseconds timeout) {
    return stream.copyLatest([](QSize) { return QRect(); }, timeout);
}

// The edges of a span of points in frame pixels, rounded on their own so neighbours meet.
std::pair<int, int> pixelSpan(int start, int length, double scale) {
    const int first = int(std::lround(start * scale));
    const int last = int(std::lround((start + length) * scale));
    return {first, std::max(last, first + 1)};
}

} // namespace

// A running ScreenCast: the portal session, its PipeWire connection and one stream per display
// (one in all for a window).
struct PortalScreenSource::ScreenCast {
    std::unique_ptr<PortalScreenCastSession> session;
    std::unique_ptr<PipeWireRemote> remote;
    std::vector<std::unique_ptr<PipeWireStream>> streams; // parallel to displays
    QList<DisplayInfo> displays;                          // of monitors

    ~ScreenCast() {
        streams.clear(); // before the remote they run on
        remote.reset();
        if (session)
            session->close();
    }

    QString failure() const {
        for (const auto& stream : streams) {
            if (QString why = stream->failure(); !why.isEmpty())
                return why;
        }
        return {};
    }
};

// One chart's shared window.
struct PortalScreenSource::ChartWindow {
    QMutex mutex; // guards the state below and its portal exchanges
    std::unique_ptr<ScreenCast> screenCast;
    std::optional<ScreenError> gone; // why its grabs fail, until it is shared again
    // The chart was removed: its window is not restored, nor its token kept. Set at once by
    // forgetChart(), so that no grab still on its way brings the window back.
    std::atomic<bool> forgotten = false;
    std::atomic<int> removals = 0; // how often: a window chosen meanwhile is not the new chart's
};

PortalScreenSource::PortalScreenSource(const QDBusConnection& bus, PortalTimeouts timeouts,
                                       RestoreTokenStore tokens)
    : m_bus(bus), m_timeouts(timeouts), m_tokens(tokens) {
    if (QCoreApplication* app = QCoreApplication::instance())
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] {
            PortalRequest::abandonAll();
            close();
        });
}

PortalScreenSource::~PortalScreenSource() {
    QObject::disconnect(m_quitConnection);
    {
        QMutexLocker lock(&m_mutex);
        closeLocked();
    }
    for (const auto& window : allWindows()) {
        QMutexLocker lock(&window->mutex);
        window->screenCast.reset();
    }
}

std::shared_ptr<PortalScreenSource::ChartWindow>
PortalScreenSource::windowOf(const QString& chart) {
    QMutexLocker lock(&m_windowsMutex);
    std::shared_ptr<ChartWindow>& window = m_windows[chart];
    if (!window)
        window = std::make_shared<ChartWindow>();
    return window;
}

std::vector<std::shared_ptr<PortalScreenSource::ChartWindow>> PortalScreenSource::allWindows() {
    QMutexLocker lock(&m_windowsMutex);
    std::vector<std::shared_ptr<ChartWindow>> windows;
    for (const auto& [chart, window] : m_windows)
        windows.push_back(window);
    return windows;
}

void PortalScreenSource::close() {
    // A call still waiting for the user's choice ends within a second of abandonAll(); should one
    // still hold the session, it is left to the portal, which closes it when this process leaves
    // the bus.
    if (m_mutex.tryLock(2000)) {
        closeLocked();
        m_mutex.unlock();
    }
    for (const auto& window : allWindows()) {
        if (window->mutex.tryLock(2000)) {
            window->screenCast.reset();
            window->mutex.unlock();
        }
    }
}

void PortalScreenSource::closeLocked() {
    // Streams first, then their PipeWire connection, then the portal session.
    m_screenCast.reset();
}

DisplayList PortalScreenSource::displays() {
    QMutexLocker lock(&m_mutex);
    if (auto error = ensureCapture())
        return *error;
    if (m_screenshots)
        return QList<DisplayInfo>{
            {u"desktop (portal screenshot)"_s, QRect(QPoint(0, 0), *m_desktopSize)}};
    return m_screenCast->displays;
}

DisplayList PortalScreenSource::probe() {
    {
        QMutexLocker lock(&m_mutex);
        m_refusal.reset();
    }
    for (const auto& window : allWindows()) {
        QMutexLocker lock(&window->mutex);
        if (!window->forgotten)
            window->gone.reset();
    }
    return displays();
}

GrabResult PortalScreenSource::grab(const DisplayInfo& display, const QRectF& rect,
                                    QSize pixelSize) {
    // A window's grabs never start the screens' session: that would ask for a screen.
    if (const std::optional<QString> chart = sharedWindowChart(display.name))
        return grabWindow(*chart, rect, pixelSize);
    QMutexLocker lock(&m_mutex);
    if (auto error = ensureCapture())
        return *error;
    return m_screenshots ? grabScreenshot(display, rect, pixelSize)
                         : grabStream(display, rect, pixelSize);
}

void PortalScreenSource::releaseUnusedMemory() {
    {
        QMutexLocker lock(&m_mutex);
        if (m_screenCast) {
            for (const auto& stream : m_screenCast->streams)
                stream->releaseUnusedMemory();
        }
    }
    for (const auto& window : allWindows()) {
        QMutexLocker lock(&window->mutex);
        if (window->screenCast)
            window->screenCast->streams.front()->releaseUnusedMemory();
    }
}

PortalScreenSource::Opened
PortalScreenSource::openScreenCast(PortalSource source, const QString& restoreToken,
                                   const KeepToken& keep, const PortalTimeouts& timeouts) const {
    auto started = PortalScreenCastSession::start(m_bus, source, restoreToken, timeouts);
    if (auto* error = std::get_if<PortalError>(&started))
        return *error;
    auto screenCast = std::make_unique<ScreenCast>();
    screenCast->session = std::move(std::get<0>(started));
    // A token is good for one session: the new one (or none) replaces the one just spent, also
    // should the streams fail below.
    if (keep)
        keep(screenCast->session->restoreToken());
    const auto failed = [](const QString& description) {
        return PortalError{PortalError::Kind::Failed, description};
    };
    const std::variant<int, PortalError> fd = screenCast->session->openPipeWireRemote();
    if (const auto* error = std::get_if<PortalError>(&fd))
        return *error;
    auto remote = PipeWireRemote::connect(std::get<int>(fd));
    if (const auto* error = std::get_if<QString>(&remote))
        return failed(*error);
    screenCast->remote = std::move(std::get<0>(remote));
    for (const PortalStream& portalStream : screenCast->session->streams()) {
        auto opened = PipeWireStream::open(*screenCast->remote, portalStream.nodeId);
        if (const auto* error = std::get_if<QString>(&opened))
            return failed(*error);
        screenCast->streams.push_back(std::move(std::get<0>(opened)));
    }
    return screenCast;
}

void PortalScreenSource::keepToken(RestoreTokenStore::Choice choice, const QString& token,
                                   const QString& chart) const {
    if (const std::optional<QString> why = m_tokens.save(choice, token, chart))
        consoleLine(u"Screen capture: the choice of %1%2 is not kept for the next run: the "
                    u"credential store failed (%3)"_s.arg(
                        choice == RestoreTokenStore::Choice::Window ? u"window"_s : u"screen"_s,
                        forChart(chart), *why));
}

std::optional<ScreenError> PortalScreenSource::ensureCapture() {
    if (m_screenshots)
        return std::nullopt;
    if (m_screenCast) {
        const QString failure = m_screenCast->failure();
        if (failure.isEmpty())
            return std::nullopt;
        // The compositor or the user ended the sharing: a new session restores the same choice.
        consoleLine(
            u"Screen capture: the portal's screen stream ended (%1); starting anew"_s.arg(failure));
        closeLocked();
    }
    if (m_refusal)
        return m_refusal;
    return startScreenCast();
}

std::optional<ScreenError> PortalScreenSource::startScreenCast() {
    Opened opened = openScreenCast(
        PortalSource::Monitor, m_tokens.load(RestoreTokenStore::Choice::Screen),
        [this](const QString& token) { keepToken(RestoreTokenStore::Choice::Screen, token); },
        m_timeouts);
    if (const auto* error = std::get_if<PortalError>(&opened)) {
        if (error->kind == PortalError::Kind::Unavailable ||
            error->kind == PortalError::Kind::Refused)
            return fallBackToScreenshot(*error);
        return screenErrorOf(*error);
    }
    std::unique_ptr<ScreenCast> screenCast = std::move(std::get<0>(opened));

    const QList<PortalStream>& portalStreams = screenCast->session->streams();
    for (qsizetype index = 0; index < portalStreams.size(); ++index) {
        const PortalStream& portalStream = portalStreams[index];
        QSize size = portalStream.size.value_or(QSize());
        if (!portalStream.size) {
            // Without a size from the portal, a point is a pixel of the stream.
            auto first = frameSize(*screenCast->streams[size_t(index)], m_timeouts.frame);
            if (const auto* error = std::get_if<QString>(&first))
                return streamError(*error);
            size = std::get<PipeWireStream::Copy>(first).frameSize;
        }
        screenCast->displays.append(
            {u"portal monitor %1 (PipeWire node %2)"_s.arg(screenCast->displays.size())
                 .arg(portalStream.nodeId),
             QRect(portalStream.position.value_or(QPoint(0, 0)), size)});
    }
    m_screenCast = std::move(screenCast);
    return std::nullopt;
}

std::optional<ScreenError> PortalScreenSource::fallBackToScreenshot(const PortalError& why) {
    auto picture = PortalScreenshot::take(m_bus, m_timeouts.userChoice);
    if (const auto* error = std::get_if<PortalError>(&picture)) {
        ScreenError failure = screenErrorOf(why.kind == PortalError::Kind::Refused ? why : *error);
        failure.description = u"%1; %2"_s.arg(why.description, error->description);
        if (why.kind == PortalError::Kind::Refused || error->kind == PortalError::Kind::Refused)
            m_refusal = failure;
        return failure;
    }
    m_screenshots = true;
    m_desktopSize = std::get<QImage>(picture).size();
    consoleLine(u"Screen capture: no screen sharing (%1); using the portal's screenshots "
                u"instead"_s.arg(why.description));
    return std::nullopt;
}

GrabResult PortalScreenSource::grabStream(const DisplayInfo& display, const QRectF& rect,
                                          QSize pixelSize) {
    qsizetype index = 0;
    while (index < m_screenCast->displays.size() &&
           m_screenCast->displays[index].name != display.name)
        ++index;
    if (index == m_screenCast->displays.size())
        return ScreenError{
            u"portal grab on display \"%1\": the portal does not share it"_s.arg(display.name),
            u"The display is not shared through the desktop portal."_s};
    PipeWireStream& stream = *m_screenCast->streams[size_t(index)];
    const QSize logical = display.geometry.size();
    return grabArea(
        u"portal"_s, display.geometry, display, rect, pixelSize, [&](const QRect& area) {
            const QRect points = area.translated(-display.geometry.topLeft());
            auto copied = stream.copyLatest(
                [&](QSize frame) {
                    const auto [left, right] = pixelSpan(points.x(), points.width(),
                                                         double(frame.width()) / logical.width());
                    const auto [top, bottom] = pixelSpan(points.y(), points.height(),
                                                         double(frame.height()) / logical.height());
                    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
                },
                m_timeouts.frame);
            if (const auto* error = std::get_if<QString>(&copied))
                return GrabResult(streamError(*error));
            QImage pixels = std::get<PipeWireStream::Copy>(copied).pixels;
            if (pixels.isNull())
                return GrabResult(streamError(u"the frame has no pixels there"_s));
            if (pixels.size() != area.size())
                pixels =
                    pixels.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            return GrabResult(pixels);
        });
}

GrabResult PortalScreenSource::grabScreenshot(const DisplayInfo& display, const QRectF& rect,
                                              QSize pixelSize) {
    auto picture = PortalScreenshot::take(m_bus, m_timeouts.userChoice);
    if (const auto* error = std::get_if<PortalError>(&picture))
        return screenErrorOf(*error);
    const QImage& desktop = std::get<QImage>(picture);
    m_desktopSize = desktop.size();
    // A screenshot is of the whole desktop, one point a pixel.
    return grabArea(u"portal screenshot"_s, desktop.rect(), display, rect, pixelSize,
                    [&](const QRect& area) { return GrabResult(desktop.copy(area)); });
}

bool PortalScreenSource::sharesWindows() const {
    QMutexLocker lock(&m_sourceTypesMutex);
    if (!m_sourceTypes) {
        const std::variant<uint, PortalError> types = screenCastSourceTypes(m_bus, m_timeouts.call);
        if (std::holds_alternative<PortalError>(types))
            return false; // no ScreenCast, or no answer: asked again next time
        m_sourceTypes = std::get<uint>(types);
    }
    return (*m_sourceTypes & uint(PortalSource::Window)) != 0;
}

SharedWindowResult PortalScreenSource::shareWindow(const QString& chart) {
    QMutexLocker sharing(&m_sharing);
    const std::shared_ptr<ChartWindow> window = windowOf(chart);
    const int removals = window->removals;
    if (!sharesWindows())
        return windowChoiceError({PortalError::Kind::Unavailable,
                                  u"desktop portal ScreenCast: no window source type"_s});
    // No token: the user is here to choose, and a token would have the portal pick the last
    // window without asking. So that token is not spent, and is replaced only once the new
    // window is there.
    Opened opened = openScreenCast(PortalSource::Window, QString(), {}, m_timeouts);
    if (const auto* error = std::get_if<PortalError>(&opened))
        return windowChoiceError(*error);
    std::unique_ptr<ScreenCast> screenCast = std::move(std::get<0>(opened));
    if (screenCast->streams.size() != 1)
        return windowChoiceError(
            {PortalError::Kind::Failed,
             u"desktop portal ScreenCast.Start: %1 streams for one window"_s.arg(
                 screenCast->streams.size())});
    auto first = wholeFrame(*screenCast->streams.front(), m_timeouts.frame);
    if (const auto* error = std::get_if<QString>(&first))
        return windowChoiceError({PortalError::Kind::Failed, *error});
    const PipeWireStream::Copy& frame = std::get<PipeWireStream::Copy>(first);
    SharedWindow shared{{sharedWindowDisplay(chart), QRect(QPoint(0, 0), frame.frameSize)},
                        frame.pixels.convertToFormat(QImage::Format_RGB32)};

    std::unique_ptr<ScreenCast> before;
    {
        // The token is kept under the window's lock, where forgetChart() waits to remove it.
        QMutexLocker lock(&window->mutex);
        if (window->removals != removals)
            return windowChoiceError({PortalError::Kind::Failed,
                                      u"the chart was removed while its window was chosen"_s});
        keepToken(RestoreTokenStore::Choice::Window, screenCast->session->restoreToken(), chart);
        before = std::exchange(window->screenCast, std::move(screenCast));
        window->gone.reset();
        window->forgotten = false;
    }
    before.reset(); // closed outside the lock: grabs of the new window need not wait for it
    consoleLine(u"Screen capture: a window is shared through the desktop portal%1 (%2x%3)"_s
                    .arg(forChart(chart))
                    .arg(shared.display.geometry.width())
                    .arg(shared.display.geometry.height()));
    return shared;
}

void PortalScreenSource::forgetChart(const QString& chart) {
    if (chart.isEmpty())
        return;
    // Also a window never shared in this run: its token from an earlier one goes, and a grab still
    // on its way does not restore it first.
    const std::shared_ptr<ChartWindow> window = windowOf(chart);
    window->forgotten = true;
    ++window->removals;
    // A grab in progress may hold the window for seconds, and ending its session is a portal
    // call: neither is waited for here.
    QThreadPool::globalInstance()->start([window, chart] {
        std::unique_ptr<ScreenCast> ended;
        {
            QMutexLocker lock(&window->mutex);
            if (!window->forgotten) // shared again by a chart given the group since
                return;
            ended = std::move(window->screenCast);
            window->gone = windowGone(u"its chart was removed"_s);
            // After any token kept under the lock: removals and saves run in the order started.
            RestoreTokenStore::forgetChart(chart);
        }
    });
}

std::optional<ScreenError> PortalScreenSource::ensureWindow(const QString& chart,
                                                            ChartWindow& window) {
    if (window.forgotten)
        return windowGone(u"its chart was removed"_s);
    if (window.screenCast) {
        const QString failure = window.screenCast->failure();
        if (failure.isEmpty())
            return std::nullopt;
        // A closed window ends its stream; its token could only bring up the chooser.
        consoleLine(u"Screen capture: the shared window's stream ended%1 (%2)"_s.arg(
            forChart(chart), failure));
        window.screenCast.reset();
        keepToken(RestoreTokenStore::Choice::Window, QString(), chart);
        window.gone = windowGone(u"its stream ended: %1"_s.arg(failure));
    }
    if (window.gone)
        return window.gone;

    // After a restart (or without a window, headless): the window of the last run, from its token.
    const QString token = m_tokens.load(RestoreTokenStore::Choice::Window, chart);
    if (token.isEmpty()) {
        window.gone = windowGone(u"no window is shared, and none was kept from an earlier run"_s);
        return window.gone;
    }
    // A restore shows nothing; a portal that asks the user instead is not waited for.
    PortalTimeouts restoring = m_timeouts;
    restoring.userChoice = m_timeouts.call;
    Opened opened = openScreenCast(
        PortalSource::Window, token,
        [this, &chart](const QString& kept) {
            keepToken(RestoreTokenStore::Choice::Window, kept, chart);
        },
        restoring);
    if (const auto* error = std::get_if<PortalError>(&opened)) {
        const QString why =
            u"the window of the last run was not shared again: %1"_s.arg(error->description);
        if (error->tokenRejected) {
            keepToken(RestoreTokenStore::Choice::Window, QString(), chart);
            window.gone = windowGone(why);
            return window.gone;
        }
        switch (error->kind) {
        case PortalError::Kind::Refused:
            keepToken(RestoreTokenStore::Choice::Window, QString(), chart);
            [[fallthrough]];
        case PortalError::Kind::NoAnswer:
            // Remembered: trying again at every tick would show any chooser again each time.
            window.gone = windowGone(why);
            return window.gone;
        case PortalError::Kind::Unavailable:
            return windowChoiceError({error->kind, why});
        case PortalError::Kind::Failed:
            break;
        }
        return windowStreamError(why); // tried afresh at the next grab
    }
    window.screenCast = std::move(std::get<0>(opened));
    consoleLine(
        u"Screen capture: the window of the last run is shared again%1"_s.arg(forChart(chart)));
    return std::nullopt;
}

GrabResult PortalScreenSource::grabWindow(const QString& chart, const QRectF& rect,
                                          QSize pixelSize) {
    const std::shared_ptr<ChartWindow> window = windowOf(chart);
    QMutexLocker lock(&window->mutex);
    if (auto error = ensureWindow(chart, *window))
        return *error;
    PipeWireStream& stream = *window->screenCast->streams.front();
    // The window's points are its stream's pixels, and it may be resized between two frames: the
    // grab is cut from a frame of the size it was planned for.
    auto sized = frameSize(stream, m_timeouts.frame);
    for (int attempt = 0;; ++attempt) {
        if (const auto* error = std::get_if<QString>(&sized)) {
            // A stream that ended is a window gone, not a passing fault.
            if (auto gone = ensureWindow(chart, *window))
                return *gone;
            return windowStreamError(*error);
        }
        const QSize size = std::get<PipeWireStream::Copy>(sized).frameSize;
        const DisplayInfo shown{sharedWindowDisplay(chart), QRect(QPoint(0, 0), size)};
        std::optional<QSize> resized;
        GrabResult grabbed =
            grabArea(u"portal"_s, shown.geometry, shown, rect, pixelSize, [&](const QRect& area) {
                auto copied = stream.copyLatest([&](QSize) { return area; }, m_timeouts.frame);
                if (const auto* error = std::get_if<QString>(&copied))
                    return GrabResult(windowStreamError(*error));
                const PipeWireStream::Copy& copy = std::get<PipeWireStream::Copy>(copied);
                if (copy.frameSize != size) {
                    resized = copy.frameSize;
                    return GrabResult(windowStreamError(u"the window changed its size"_s));
                }
                if (copy.pixels.isNull())
                    return GrabResult(windowStreamError(u"the frame has no pixels there"_s));
                return GrabResult(copy.pixels);
            });
        if (!resized || attempt == 2)
            return grabbed;
        sized = PipeWireStream::Copy{*resized, QImage()};
    }
}
