#include "screen/x11/x11_screen_source.h"

#include "screen/grab_area.h"
#include "screen/x11/x11_session.h"
#include "screen/x11/x11_window_source.h"

using namespace Qt::StringLiterals;

// The window source as the screen source hands it out: each call first opens the display again
// when the connection was lost (see X11Session::reconnectIfLost), as grabs of the screen do.
class X11ScreenSource::ReconnectingWindows : public WindowSource {
public:
    ReconnectingWindows(X11ScreenSource& screen) : m_screen(screen) {}

    WindowList windows() override {
        if (auto lost = m_screen.reconnectIfLost())
            return *lost;
        return m_screen.sayLost(m_screen.m_windows->windows());
    }
    WindowState window(quint32 id) override {
        if (auto lost = m_screen.reconnectIfLost())
            return *lost;
        return m_screen.sayLost(m_screen.m_windows->window(id));
    }
    WindowGrab grabWindow(const WindowInfo& window, const QRectF& rect, QSize pixelSize) override {
        if (auto lost = m_screen.reconnectIfLost())
            return *lost;
        return m_screen.sayLost(m_screen.m_windows->grabWindow(window, rect, pixelSize));
    }
    bool hasDrawnItself(const WindowInfo& window) override {
        return m_screen.m_windows->hasDrawnItself(window);
    }
    bool readsCoveredWindows() const override { return m_screen.m_windows->readsCoveredWindows(); }
    QString displayName() const override { return m_screen.m_windows->displayName(); }

private:
    X11ScreenSource& m_screen;
};

std::variant<std::unique_ptr<X11ScreenSource>, QString>
X11ScreenSource::connect(const QString& displayName, Transfer transfer) {
    auto opened = X11Session::open(displayName, transfer == Transfer::SharedMemoryWhenPossible);
    if (auto* why = std::get_if<QString>(&opened))
        return *why;
    return std::unique_ptr<X11ScreenSource>(
        new X11ScreenSource(std::move(std::get<std::unique_ptr<X11Session>>(opened))));
}

X11ScreenSource::X11ScreenSource(std::unique_ptr<X11Session> session)
    : m_session(std::move(session)),
      m_windows(std::make_unique<X11WindowSource>(*m_session, m_mutex)),
      m_reconnectingWindows(std::make_unique<ReconnectingWindows>(*this)) {}

X11ScreenSource::~X11ScreenSource() = default;

// A call that failed as the connection broke says so as every later call of the spell will,
// rather than by the request it was making: the console has one line for the spell.
template <typename Result> Result X11ScreenSource::sayLost(Result result) {
    if (std::holds_alternative<ScreenError>(result)) {
        QMutexLocker lock(&m_mutex);
        if (auto lost = m_session->connectionLost())
            return *lost;
    }
    return result;
}

std::optional<ScreenError> X11ScreenSource::reconnectIfLost() {
    QMutexLocker lock(&m_mutex);
    return m_session->reconnectIfLost();
}

DisplayList X11ScreenSource::displays() {
    QMutexLocker lock(&m_mutex);
    if (auto lost = m_session->reconnectIfLost())
        return *lost;
    DisplayList listed = m_session->displays();
    if (std::holds_alternative<ScreenError>(listed)) {
        if (auto lost = m_session->connectionLost())
            return *lost;
    }
    return listed;
}

GrabResult X11ScreenSource::grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) {
    // The root's size is taken from the cache; when it turns out stale (the grab reached past the
    // root), it is asked for afresh and the grab made once more.
    for (int attempt = 0;; ++attempt) {
        std::variant<QRect, ScreenError> root;
        {
            QMutexLocker lock(&m_mutex);
            if (auto lost = m_session->reconnectIfLost())
                return *lost;
            // A display reaching past the known root may mean the root has grown since.
            if (m_session->knownRoot && !m_session->knownRoot->contains(display.geometry))
                m_session->forgetLayout();
            root = m_session->cachedRootBounds();
        }
        if (auto* error = std::get_if<ScreenError>(&root))
            return sayLost(GrabResult(*error));
        bool staleRoot = false;
        // Only the reading is one at a time; scaling runs on every worker at once.
        GrabResult result = grabArea(u"X11"_s, std::get<QRect>(root), display, rect, pixelSize,
                                     [this, attempt, &staleRoot](const QRect& area) {
                                         QMutexLocker lock(&m_mutex);
                                         bool outsideRoot = false;
                                         GrabResult pixels = m_session->read(area, outsideRoot);
                                         if (outsideRoot && attempt == 0) {
                                             m_session->forgetLayout();
                                             staleRoot = true;
                                         }
                                         return pixels;
                                     });
        if (!staleRoot)
            return sayLost(std::move(result));
    }
}

void X11ScreenSource::releaseUnusedMemory() {
    m_session->pictures.releaseUnused(); // the pool guards itself: no wait for a grab under way
}

WindowSource* X11ScreenSource::windowSource() {
    return m_reconnectingWindows.get();
}

bool X11ScreenSource::usesSharedMemory() const {
    QMutexLocker lock(&m_mutex);
    return m_session->sharedMemory;
}
