/*
 * Matches the screens a user sees, measured in points, with the displays a backend grabs, and
 * converts regions from points to pixels. A choice is first made by name among the screens and
 * records the place and names of them all; finding the backend's display then relies on that
 * record when the names do not match. The list of screens comes either from the window system or
 * from the backend's displays and a recorded scale.
 */
#include "screen/display_choice.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

QList<DesktopScreen> windowSystemScreens() {
    QList<DesktopScreen> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(
            {screen->name(), screen->geometry().size().toSizeF(), screen->devicePixelRatio()});
    return screens;
}

QList<DesktopScreen> desktopScreensOf(const QList<DisplayInfo>& displays, bool measuresInPoints,
                                      const QString& regionDisplay, double recordedScale) {
    // A scale that is zero, negative, infinite or not a number would spoil the division below, so
    // it counts as 1.
    const double regionScale =
        std::isfinite(recordedScale) && recordedScale > 0 ? recordedScale : 1.0;
    QList<DesktopScreen> screens;
    for (qsizetype i = 0; i < displays.size(); ++i) {
        const DisplayInfo& display = displays[i];
        DesktopScreen screen{display.name, display.geometry.size().toSizeF(), 1.0};
        // The stream's own name would not match the region's display, so the only display takes
        // that name.
        if (measuresInPoints && displays.size() == 1 && !regionDisplay.isEmpty())
            screen.name = regionDisplay;
        const bool holdsRegion = regionDisplay.isEmpty() ? i == 0 : screen.name == regionDisplay;
        if (holdsRegion && !measuresInPoints) {
            screen.scale = regionScale;
            // Pixels become points here: 3840x2160 at scale 2 is a screen of 1920x1080. A backend
            // that already measures in points skips this.
            screen.size /= regionScale;
        }
        screens.append(screen);
    }
    return screens;
}

std::optional<DisplayChoice> displayChoiceFor(const QString& name,
                                              const QList<DesktopScreen>& screens) {
    DisplayChoice choice;
    for (const DesktopScreen& screen : screens)
        choice.screenNames.append(screen.name);
    if (name.isEmpty()) {
        // Files from before displays had names: the backend's first display, at the scale of the
        // screen that shows it.
        if (!screens.isEmpty()) {
            choice.scale = screens.first().scale;
            choice.size = screens.first().size;
        }
        // The name stays empty, which findDisplay() takes as the first display. Without screens
        // the scale stays 1 and the size empty.
        return choice;
    }
    choice.order = choice.screenNames.indexOf(name);
    if (choice.order < 0)
        return std::nullopt;
    choice.name = name;
    choice.scale = screens[choice.order].scale;
    choice.size = screens[choice.order].size;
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
    // One shared name is enough to show that the backend uses the screens' names. The wanted
    // display is then really absent, and going by place could pick a different one.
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
    // A product of 33.0000000001 gives 33; left alone, widening outward to whole pixels would
    // reach 34.
    return std::abs(pixels - whole) < 1e-6 ? whole : pixels;
}

} // namespace

QRectF pointsToPixels(const QRectF& points, double scale) {
    const double left = toPixels(points.x(), scale);
    const double top = toPixels(points.y(), scale);
    // Both edges are converted and the size is their difference, so the far edge snaps to a whole
    // pixel as the near one does. At scale 1.5, x 10 and width 5 give edges 15 and 22.5, a width
    // of 7.5.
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
    // Touching an edge is not overlapping: on a display 1920 wide, a region starting at 1920 is
    // outside, while one from 1900 to 1940 is partly outside.
    if (right <= 0 || bottom <= 0 || left >= size.width() || top >= size.height())
        return Placement::Outside;
    if (left < 0 || top < 0 || right > size.width() || bottom > size.height())
        return Placement::PartlyOutside;
    return Placement::Inside;
}
