/*
 * Takes a still picture of each display and cuts regions out of it later without asking the screen
 * again. The cut treats the picture as a display of its own at 0,0 and goes through the same area
 * code as a live grab, so edges and scaling come out alike.
 */
#include "screen/desktop_freeze.h"

#include "core/console_line.h"
#include "screen/display_choice.h"
#include "screen/grab_area.h"

#include <variant>

using namespace Qt::StringLiterals;

QList<FrozenDisplay> freezeDesktop(ScreenSource& source) {
    DisplayList listed = source.displays();
    if (const auto* error = std::get_if<ScreenError>(&listed)) {
        consoleLine(u"The screen could not be frozen for picking a region: "_s +
                    error->description);
        return {};
    }
    QList<FrozenDisplay> frozen;
    for (const DisplayInfo& display : std::get<QList<DisplayInfo>>(listed)) {
        const QSize size = display.geometry.size();
        GrabResult grabbed = source.grab(display, QRectF(QPointF(0, 0), size), size);
        if (const auto* error = std::get_if<ScreenError>(&grabbed)) {
            consoleLine(u"The screen could not be frozen for picking a region: "_s +
                        error->description);
            // One unreadable display does not cost the user the others.
            continue;
        }
        frozen.append({display, std::get<QImage>(grabbed)});
    }
    return frozen;
}

QImage frozenPart(const QImage& picture, const QRectF& region, double scale) {
    const std::optional<QSize> size = grabPixelSize(region);
    if (picture.isNull() || !size)
        return {};
    // The geometry is in picture pixels, so the region is scaled to match: at scale 2, a region at
    // 10,20 of 100x50 points reads 200x100 pixels from 20,40.
    const DisplayInfo display{QString(), QRect(QPoint(0, 0), picture.size())};
    GrabResult part =
        grabArea(u"frozen picture"_s, display.geometry, display, pointsToPixels(region, scale),
                 *size, [&](const QRect& area) { return GrabResult(picture.copy(area)); });
    if (auto* image = std::get_if<QImage>(&part))
        return *image;
    return {};
}
