#include "ui/region_pick_flow.h"

#include "capture/screen_thread.h"
#include "core/await_future.h"
#include "screen/desktop_freeze.h"
#include "screen/window_source.h"
#include "settings/config.h"
#include "settings/window_identity.h"
#include "ui/region_picker.h"

#include <QCoro/QCoroTimer>
#include <QWidget>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// The desktop as it is now: one picture per display, and the windows on it where the backend sees
// them, bottom to top.
struct FrozenDesk {
    QList<FrozenDisplay> displays;
    QList<WindowInfo> windows;
    QString windowDisplay;
};

// Runs on the screen thread.
FrozenDesk freezeScreen(std::shared_ptr<ScreenSource> source) {
    FrozenDesk desk{freezeDesktop(*source), {}, {}};
    if (WindowSource* windows = source->windowSource()) {
        WindowList listed = windows->windows();
        if (auto* list = std::get_if<QList<WindowInfo>>(&listed))
            desk.windows = std::move(*list);
        desk.windowDisplay = windows->displayName();
    }
    return desk;
}

// Runs on a worker: what a grab of region would send, cut from the frozen picture.
QImage pickedPart(QImage screen, QRectF region, double scale) {
    return frozenPart(screen, region, scale);
}

} // namespace

RegionPickFlow::RegionPickFlow(Config& config, std::shared_ptr<ScreenSource> source, QWidget* panel)
    : QObject(panel), m_config(&config), m_source(std::move(source)), m_panel(panel) {}

RegionPickFlow::~RegionPickFlow() = default;

void RegionPickFlow::setConfig(Config& config, std::optional<QString> shareKey) {
    if (!m_picker && !m_freezing) {
        m_config = &config;
        m_shareKey = std::move(shareKey);
    }
}

void RegionPickFlow::stepAside() {
    QWidget* host = m_panel->window();
    m_panelPosition = host->pos();
    host->hide();
}

RegionPicker* RegionPickFlow::picker() const {
    return m_picker;
}

void RegionPickFlow::begin(const QRectF& region) {
    if (m_picker || m_freezing)
        return;
    open(region); // runs on; the picker opens once the screen is frozen
}

QCoro::Task<> RegionPickFlow::open(QRectF region) {
    QPointer<RegionPickFlow> self(this);
    m_freezing = true;
    stepAside();
    // Time for the windows beneath to draw the area the window leaves. Started as its own
    // statement, as GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(250));
    co_await pause;
    if (!self)
        co_return;
    const FrozenDesk frozen = co_await onPool(screenThread(), &freezeScreen, m_source);
    if (!self)
        co_return;
    m_freezing = false;
    m_windows = frozen.windows;
    m_picker = new RegionPicker(*m_config, frozen.displays, region, frozen.windows,
                                frozen.windowDisplay, this);
    showPicker();
}

void RegionPickFlow::beginWindowPick() {
    if (m_picker || m_freezing)
        return;
    openOnSharedWindow(); // runs on; the desktop asks the user which window
}

namespace {

// Runs on the screen thread; may wait minutes for the user's choice. chart: its settings group.
SharedWindowResult askForWindow(std::shared_ptr<ScreenSource> source, QString chart) {
    return source->shareWindow(chart);
}

} // namespace

QCoro::Task<> RegionPickFlow::openOnSharedWindow() {
    QPointer<RegionPickFlow> self(this);
    m_freezing = true;
    const SharedWindowResult shared = co_await onPool(screenThread(), &askForWindow, m_source,
                                                      m_shareKey.value_or(m_config->chartGroup()));
    if (!self)
        co_return;
    m_freezing = false;
    if (const auto* error = std::get_if<ScreenError>(&shared)) {
        Q_EMIT failed(u"No window was shared: "_s + error->message);
        co_return;
    }
    stepAside();
    m_windows.clear();
    m_picker = new RegionPicker(*m_config, std::get<SharedWindow>(shared),
                                m_panel->window()->screen(), this);
    showPicker();
}

void RegionPickFlow::showPicker() {
    connect(m_picker, &RegionPicker::regionChanged, this, &RegionPickFlow::regionChanged);
    connect(m_picker, &RegionPicker::closed, this, &RegionPickFlow::close);
    connect(m_picker, &RegionPicker::picked, this,
            [this](const QImage& screen, const QRectF& region, double scale) {
                Q_EMIT stored(titleOfStoredWindow());
                preview(screen, region, scale);
            });
    m_picker->open();
}

QCoro::Task<> RegionPickFlow::preview(QImage screen, QRectF region, double scale) {
    QPointer<RegionPickFlow> self(this);
    const QImage part = co_await onWorker(&pickedPart, screen, region, scale);
    if (self && !part.isNull())
        Q_EMIT previewReady(part);
}

QString RegionPickFlow::titleOfStoredWindow() const {
    if (const std::optional<QString> text = m_config->regionWindow()) {
        const auto identity = readWindowIdentity(*text);
        if (const auto* window = std::get_if<WindowIdentity>(&identity))
            return window->title;
        return {};
    }
    const quint32 under = m_config->regionAnchor();
    for (const WindowInfo& window : m_windows)
        if (under != 0 && window.id == under)
            return window.title;
    return {};
}

void RegionPickFlow::close() {
    if (!m_picker)
        return;
    m_picker->deleteLater();
    m_picker = nullptr;
    QWidget* host = m_panel->window();
    host->move(m_panelPosition); // a window manager may place a window shown again anew
    host->show();
    host->raise();
    host->activateWindow();
    Q_EMIT finished();
}
