#include "ui/region_pick_flow.h"

#include "capture/screen_thread.h"
#include "core/await_future.h"
#include "screen/desktop_freeze.h"
#include "ui/region_picker.h"

#include <QCoro/QCoroTimer>
#include <QWidget>
#include <chrono>

namespace {

// Runs on the screen thread: the screen as it is now, one picture per display.
QList<FrozenDisplay> freezeScreen(std::shared_ptr<ScreenSource> source) {
    return freezeDesktop(*source);
}

// Runs on a worker: what a grab of region would send, cut from the frozen picture.
QImage pickedPart(QImage screen, QRectF region, double scale) {
    return frozenPart(screen, region, scale);
}

} // namespace

RegionPickFlow::RegionPickFlow(Config& config, std::shared_ptr<ScreenSource> source, QWidget* panel)
    : QObject(panel), m_config(config), m_source(std::move(source)), m_panel(panel) {}

RegionPickFlow::~RegionPickFlow() = default;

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
    m_panel->window()->hide();
    // Time for the windows beneath to draw the area the window leaves. Started as its own
    // statement, as GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(250));
    co_await pause;
    if (!self)
        co_return;
    const QList<FrozenDisplay> frozen = co_await onPool(screenThread(), &freezeScreen, m_source);
    if (!self)
        co_return;
    m_freezing = false;
    m_picker = new RegionPicker(m_config, frozen, region, this);
    connect(m_picker, &RegionPicker::regionChanged, this, &RegionPickFlow::regionChanged);
    connect(m_picker, &RegionPicker::closed, this, &RegionPickFlow::close);
    connect(m_picker, &RegionPicker::picked, this, &RegionPickFlow::preview);
    m_picker->open();
}

QCoro::Task<> RegionPickFlow::preview(QImage screen, QRectF region, double scale) {
    QPointer<RegionPickFlow> self(this);
    const QImage part = co_await onWorker(&pickedPart, screen, region, scale);
    if (self && !part.isNull())
        Q_EMIT previewReady(part);
}

void RegionPickFlow::close() {
    if (!m_picker)
        return;
    m_picker->deleteLater();
    m_picker = nullptr;
    QWidget* host = m_panel->window();
    host->show();
    host->raise();
    host->activateWindow();
    Q_EMIT finished();
}
