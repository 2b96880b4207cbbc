#include "screen/display_choice.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

std::optional<DisplayChoice> displayChoiceFor(const QString& name) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    DisplayChoice choice;
    for (const QScreen* screen : screens)
        choice.screenNames.append(screen->name());
    if (name.isEmpty()) {
        // Files from before displays had names: the backend's first display, at the scale of the
        // screen that shows it.
        if (!screens.isEmpty()) {
            choice.scale = screens.first()->devicePixelRatio();
            choice.size = screens.first()->geometry().size().toSizeF();
        }
        return choice;
    }
    choice.order = choice.screenNames.indexOf(name);
    if (choice.order < 0)
        return std::nullopt;
    choice.name = name;
    choice.scale = screens[choice.order]->devicePixelRatio();
    choice.size = screens[choice.order]->geometry().size().toSizeF();
    return choice;
}

std::optional<qsizetype> findDisplay(const QList<DisplayInfo>& displays,
                                     const DisplayChoice& choice) {
    if (displays.isEmpty())
        return std::nullopt;
    if (choice.name.isEmpty())
        return 0;
    for (qsizetype i = 0; i < displays.size(); ++i) {
        if (displays[i].name == choice.name)
            return i;
    }
    const bool backendNamesScreens =
        std::any_of(displays.begin(), displays.end(), [&](const DisplayInfo& display) {
            return choice.screenNames.contains(display.name);
        });
    if (backendNamesScreens || !choice.screenNames.contains(choice.name) || choice.order < 0 ||
        choice.order >= displays.size())
        return std::nullopt;
    return choice.order;
}

namespace {

// Points that came from whole pixels (a pointer position divided by the scale) map back to those
// pixels, not to a hair beyond them, which would widen the grab by a pixel.
double toPixels(double points, double scale) {
    const double pixels = points * scale;
    const double whole = std::round(pixels);
    return std::abs(pixels - whole) < 1e-6 ? whole : pixels;
}

} // namespace

QRectF pointsToPixels(const QRectF& points, double scale) {
    const double left = toPixels(points.x(), scale);
    const double top = toPixels(points.y(), scale);
    return QRectF(left, top, toPixels(points.x() + points.width(), scale) - left,
                  toPixels(points.y() + points.height(), scale) - top);
}

// A side of no length still covers one point, as the grab reads at least one pixel.
Placement placementOf(const QRectF& region, const QSizeF& size) {
    const QRectF normal = region.normalized();
    const double left = normal.left();
    const double top = normal.top();
    const double right = std::max(normal.right(), left + 1);
    const double bottom = std::max(normal.bottom(), top + 1);
    if (right <= 0 || bottom <= 0 || left >= size.width() || top >= size.height())
        return Placement::Outside;
    if (left < 0 || top < 0 || right > size.width() || bottom > size.height())
        return Placement::PartlyOutside;
    return Placement::Inside;
}
