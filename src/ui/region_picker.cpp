#include "ui/region_picker.h"

#include "screen/display_choice.h"
#include "settings/config.h"
#include "settings/window_identity.h"
#include "ui/region_geometry.h"
#include "ui/region_picker_window.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace {

// The frozen display screen stands for; nothing when it was not frozen.
std::optional<FrozenDisplay> frozenFor(const QList<FrozenDisplay>& frozen, const QScreen* screen) {
    const std::optional<DisplayChoice> choice =
        displayChoiceFor(screen->name(), windowSystemScreens());
    if (!choice)
        return std::nullopt;
    QList<DisplayInfo> displays;
    for (const FrozenDisplay& display : frozen)
        displays.append(display.display);
    const std::optional<qsizetype> index = findDisplay(displays, *choice);
    return index ? std::optional(frozen[*index]) : std::nullopt;
}

// The backend's pixels per point on screen, as its frozen picture shows.
double pixelsPerPoint(const FrozenDisplay& display, const QScreen* screen) {
    const int points = screen->geometry().width();
    const int pixels = display.display.geometry.width();
    return points > 0 && pixels > 0 ? double(pixels) / points : 1.0;
}

// The windows of others that show on screen, in points from its top-left, bottom to top.
QList<PickableWindow> windowsOn(const QList<WindowInfo>& windows, const FrozenDisplay& display,
                                const QScreen* screen) {
    const double scale = pixelsPerPoint(display, screen);
    const QRectF screenArea(QPointF(0, 0), screen->geometry().size().toSizeF());
    QList<PickableWindow> shown;
    for (const WindowInfo& window : windows) {
        if (window.ownWindow || window.minimised)
            continue;
        const QRectF pixels(window.geometry.translated(-display.display.geometry.topLeft()));
        const QRectF points(pixels.topLeft() / scale, pixels.size() / scale);
        if (points.intersects(screenArea))
            shown.append({window, points});
    }
    return shown;
}

} // namespace

RegionPicker::RegionPicker(Config& config, const QList<FrozenDisplay>& frozen, const QRectF& region,
                           const QList<WindowInfo>& windows, const QString& windowDisplay,
                           QObject* parent)
    : QObject(parent), m_config(config), m_windowDisplay(windowDisplay) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QString stored = m_config.regionDisplay();
    // A region in a window is outlined inside that window, wherever it is now.
    std::optional<quint32> anchoredTo;
    if (const std::optional<QString> text = m_config.regionWindow()) {
        const auto identity = readWindowIdentity(*text);
        if (const auto* window = std::get_if<WindowIdentity>(&identity);
            window && window->system != WindowIdentity::System::Portal && window->id != 0)
            anchoredTo = window->id;
    }
    bool outlined = false;
    for (QScreen* screen : screens) {
        const std::optional<FrozenDisplay> display = frozenFor(frozen, screen);
        auto window =
            std::make_unique<RegionPickerWindow>(screen, display ? display->picture : QImage());
        if (display)
            window->setWindows(windowsOn(windows, *display, screen));
        for (const PickableWindow& shown : window->windows()) {
            if (anchoredTo && !outlined && shown.info.id == *anchoredTo) {
                window->showRegion(region.translated(shown.onScreen.topLeft()), shown);
                outlined = true;
            }
        }
        watch(window.get());
        m_windows.push_back(std::move(window));
    }
    if (outlined)
        return;
    for (const auto& window : m_windows) {
        QScreen* screen = window->targetScreen();
        const bool holdsRegion =
            stored.isEmpty() ? screen == screens.first() : screen->name() == stored;
        if (holdsRegion)
            window->showRegion(region);
    }
}

RegionPicker::RegionPicker(Config& config, const SharedWindow& shared, QScreen* screen,
                           QObject* parent)
    : QObject(parent), m_config(config), m_onSharedWindow(true) {
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // The window's picture at one pixel per point from the top-left, black around it.
    const double ratio = screen->devicePixelRatio();
    QImage canvas((screen->geometry().size().toSizeF() * ratio).toSize(), QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(shared.display.geometry.size()) * ratio),
                          shared.picture);
    }
    auto window = std::make_unique<RegionPickerWindow>(screen, canvas);
    // Named in the readout like any window the rectangle lies in.
    WindowInfo info;
    info.title = QStringLiteral("the shared window");
    info.geometry = shared.display.geometry;
    window->setWindows({PickableWindow{info, QRectF(shared.display.geometry)}});
    watch(window.get());
    m_windows.push_back(std::move(window));
}

void RegionPicker::watch(RegionPickerWindow* raw) {
    connect(raw, &RegionPickerWindow::regionChanged, this, &RegionPicker::regionChanged);
    connect(raw, &RegionPickerWindow::picked, this,
            [this, raw](const QRectF& picked, const std::optional<PickableWindow>& inWindow) {
                pick(*raw, picked, inWindow);
            });
    connect(raw, &RegionPickerWindow::cancelled, this, [this] {
        if (!std::exchange(m_done, true))
            Q_EMIT closed();
    });
}

RegionPicker::~RegionPicker() = default;

void RegionPicker::open() {
    for (const auto& window : m_windows)
        window->open();
    // The keyboard goes to the screen the pointer is on, where the user looks.
    if (QScreen* here = QGuiApplication::screenAt(QCursor::pos())) {
        if (RegionPickerWindow* window = windowOn(here)) {
            window->activateWindow();
            window->setFocus();
        }
    }
}

QList<RegionPickerWindow*> RegionPicker::windows() const {
    QList<RegionPickerWindow*> all;
    for (const auto& window : m_windows)
        all.append(window.get());
    return all;
}

RegionPickerWindow* RegionPicker::windowOn(const QScreen* screen) const {
    for (const auto& window : m_windows) {
        if (window->targetScreen() == screen)
            return window.get();
    }
    return nullptr;
}

void RegionPicker::pick(const RegionPickerWindow& window, const QRectF& region,
                        const std::optional<PickableWindow>& inWindow) {
    if (std::exchange(m_done, true))
        return;
    // In a window: from its contents' top-left, so the rectangle follows the window.
    const QPointF origin = inWindow && !m_onSharedWindow ? inWindow->onScreen.topLeft() : QPointF();
    m_config.setRegionX(region.x() - origin.x());
    m_config.setRegionY(region.y() - origin.y());
    m_config.setRegionW(region.width());
    m_config.setRegionH(region.height());
    if (m_onSharedWindow) {
        // Whatever the drag, the rectangle is the shared window's: its picture is all there is.
        WindowIdentity identity;
        identity.system = WindowIdentity::System::Portal;
        m_config.setRegionWindow(windowIdentityText(identity));
        m_config.setRegionAnchor(0);
    } else if (inWindow) {
        WindowIdentity identity;
        identity.display = m_windowDisplay;
        identity.id = inWindow->info.id;
        identity.instanceName = inWindow->info.instanceName;
        identity.className = inWindow->info.className;
        identity.title = inWindow->info.title;
        m_config.setRegionWindow(windowIdentityText(identity));
        m_config.setRegionAnchor(0);
    } else {
        m_config.clearRegionWindow();
        // The window the region lies on, for telling later when another is put over it.
        const QPointF centre = region_geometry::coveredArea(region).center();
        std::optional<PickableWindow> under;
        for (const PickableWindow& candidate : window.windows()) {
            if (candidate.onScreen.contains(centre))
                under = candidate; // bottom to top: the last one is on top
        }
        m_config.setRegionAnchor(under ? under->info.id : 0);
    }
    QScreen* screen = window.targetScreen();
    m_config.setRegionDisplay(screen ? screen->name() : QString());
    // For runs without a window, which cannot ask the window system.
    m_config.setRegionScale(screen ? screen->devicePixelRatio() : 0.0);
    // The picture's own pixels per point: the backend's pixels, or points where it measures so.
    const QImage picture = window.picture();
    const double scale = screen && !picture.isNull() && screen->geometry().width() > 0
                             ? double(picture.width()) / screen->geometry().width()
                             : 1.0;
    Q_EMIT picked(picture, region, scale);
    Q_EMIT closed();
}
