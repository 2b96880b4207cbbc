/*
 * Turns a rectangle in floating-point units into the pixel size of a grab, and picks the screen
 * backend at run time, falling back to one that carries the reason as text.
 */
#include "capture/screen_source.h"

#include "capture/grab_area.h"
#include "capture/null_screen_source.h"
#include "capture/x11_screen_source.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

std::optional<QSize> grabPixelSize(const QRectF& rect) {
    const double width = std::abs(rect.width());
    const double height = std::abs(rect.height());
    // Must come before the casts: converting a double that int cannot hold is undefined. The extra
    // 1.0 lets through a side whose fraction is cut off to exactly kMaxGrabSide.
    if (!std::isfinite(width) || !std::isfinite(height) || width >= kMaxGrabSide + 1.0 ||
        height >= kMaxGrabSide + 1.0)
        return std::nullopt;
    // Fractions are dropped, but a side never falls below one pixel: 200.9 x 0.4 gives 200 x 1.
    const QSize size(std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
    if (qint64(size.width()) * size.height() > kMaxGrabPixels)
        return std::nullopt;
    return size;
}

// A Wayland session without an X server would get a portal backend here, tried before giving up.
std::unique_ptr<ScreenSource> createScreenSource() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return std::make_unique<NullScreenSource>(u"DISPLAY is not set"_s);
    auto connected = X11ScreenSource::connect();
    if (auto* source = std::get_if<std::unique_ptr<X11ScreenSource>>(&connected))
        return std::move(*source);
    return std::make_unique<NullScreenSource>(std::get<QString>(connected));
}
