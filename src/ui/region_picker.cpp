#include "ui/region_picker.h"

#include "screen/display_choice.h"
#include "settings/config.h"
#include "ui/region_picker_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// The frozen picture of the display screen stands for; null when it was not frozen.
QImage pictureFor(const QList<FrozenDisplay>& frozen, const QScreen* screen) {
    const std::optional<DisplayChoice> choice =
        displayChoiceFor(screen->name(), windowSystemScreens());
    if (!choice)
        return {};
    QList<DisplayInfo> displays;
    for (const FrozenDisplay& display : frozen)
        displays.append(display.display);
    const std::optional<qsizetype> index = findDisplay(displays, *choice);
    return index ? frozen[*index].picture : QImage();
}

} // namespace

RegionPicker::RegionPicker(Config& config, const QList<FrozenDisplay>& frozen, const QRectF& region,
                           QObject* parent)
    : QObject(parent), m_config(config) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QString stored = m_config.regionDisplay();
    for (QScreen* screen : screens) {
        auto window = std::make_unique<RegionPickerWindow>(screen, pictureFor(frozen, screen));
        const bool holdsRegion =
            stored.isEmpty() ? screen == screens.first() : screen->name() == stored;
        if (holdsRegion)
            window->showRegion(region);
        RegionPickerWindow* raw = window.get();
        connect(raw, &RegionPickerWindow::regionChanged, this, &RegionPicker::regionChanged);
        connect(raw, &RegionPickerWindow::picked, this,
                [this, raw](const QRectF& picked) { pick(*raw, picked); });
        connect(raw, &RegionPickerWindow::cancelled, this, [this] {
            if (!std::exchange(m_done, true))
                Q_EMIT closed();
        });
        m_windows.push_back(std::move(window));
    }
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

void RegionPicker::pick(const RegionPickerWindow& window, const QRectF& region) {
    if (std::exchange(m_done, true))
        return;
    m_config.setRegionX(region.x());
    m_config.setRegionY(region.y());
    m_config.setRegionW(region.width());
    m_config.setRegionH(region.height());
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
