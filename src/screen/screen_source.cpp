#include "screen/screen_source.h"

#include "screen/grab_area.h"

#include <algorithm>
#include <cmath>

std::optional<QSize> grabPixelSize(const QRectF& rect) {
    const double width = std::abs(rect.width());
    const double height = std::abs(rect.height());
    if (!std::isfinite(width) || !std::isfinite(height) || width >= kMaxGrabSide + 1.0 ||
        height >= kMaxGrabSide + 1.0)
        return std::nullopt;
    const QSize size(std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
    if (qint64(size.width()) * size.height() > kMaxGrabPixels)
        return std::nullopt;
    return size;
}
