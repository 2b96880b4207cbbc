#include "screen/portal/portal_screen_source.h"

#include "core/console_line.h"
#include "screen/grab_area.h"
#include "screen/portal/pipewire_stream.h"
#include "screen/portal/portal_request.h"
#include "screen/portal/portal_screenshot.h"

#include <QCoreApplication>
#include <cmath>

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

// The edges of a span of points in frame pixels, rounded on their own so neighbours meet.
std::pair<int, int> pixelSpan(int start, int length, double scale) {
    const int first = int(std::lround(start * scale));
    const int last = int(std::lround((start + length) * scale));
    return {first, std::max(last, first + 1)};
}

} // namespace

// The running ScreenCast: the portal session, its PipeWire connection and one stream per display.
struct PortalScreenSource::ScreenCast {
    std::unique_ptr<PortalScreenCastSession> session;
    std::unique_ptr<PipeWireRemote> remote;
    std::vector<std::unique_ptr<PipeWireStream>> streams; // parallel to displays
    QList<DisplayInfo> displays;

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
    QMutexLocker lock(&m_mutex);
    closeLocked();
}

void PortalScreenSource::close() {
    // A call still waiting for the user's choice ends within a second of abandonAll(); should one
    // still hold the session, it is left to the portal, which closes it when this process leaves
    // the bus.
    if (!m_mutex.tryLock(2000))
        return;
    closeLocked();
    m_mutex.unlock();
}

void PortalScreenSource::closeLocked() {
    if (!m_screenCast)
        return;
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
    return displays();
}

GrabResult PortalScreenSource::grab(const DisplayInfo& display, const QRectF& rect,
                                    QSize pixelSize) {
    QMutexLocker lock(&m_mutex);
    if (auto error = ensureCapture())
        return *error;
    return m_screenshots ? grabScreenshot(display, rect, pixelSize)
                         : grabStream(display, rect, pixelSize);
}

void PortalScreenSource::releaseUnusedMemory() {
    QMutexLocker lock(&m_mutex);
    if (!m_screenCast)
        return;
    for (const auto& stream : m_screenCast->streams)
        stream->releaseUnusedMemory();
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
    const QString savedToken = m_tokens.load();
    auto started = PortalScreenCastSession::start(m_bus, savedToken, m_timeouts);
    if (const auto* error = std::get_if<PortalError>(&started)) {
        if (error->kind == PortalError::Kind::Unavailable ||
            error->kind == PortalError::Kind::Refused)
            return fallBackToScreenshot(*error);
        return screenErrorOf(*error);
    }
    auto screenCast = std::make_unique<ScreenCast>();
    screenCast->session = std::move(std::get<0>(started));
    // A token is good for one session: the new one (or none) replaces the one just used.
    const QString& token = screenCast->session->restoreToken();
    if (token != savedToken) {
        if (const std::optional<QString> why = m_tokens.save(token))
            consoleLine(u"Screen capture: the choice of screen is not kept for the next run: "
                        u"the credential store failed (%1)"_s.arg(*why));
    }

    const std::variant<int, PortalError> fd = screenCast->session->openPipeWireRemote();
    if (const auto* error = std::get_if<PortalError>(&fd))
        return screenErrorOf(*error);
    auto remote = PipeWireRemote::connect(std::get<int>(fd));
    if (const auto* error = std::get_if<QString>(&remote))
        return streamError(*error);
    screenCast->remote = std::move(std::get<0>(remote));

    for (const PortalStream& portalStream : screenCast->session->streams()) {
        auto opened = PipeWireStream::open(*screenCast->remote, portalStream.nodeId);
        if (const auto* error = std::get_if<QString>(&opened))
            return streamError(*error);
        PipeWireStream& stream = *std::get<0>(opened);
        screenCast->streams.push_back(std::move(std::get<0>(opened)));

        QSize size = portalStream.size.value_or(QSize());
        if (!portalStream.size) {
            // Without a size from the portal, a point is a pixel of the stream.
            auto first = stream.copyLatest([](QSize) { return QRect(); }, m_timeouts.frame);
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
