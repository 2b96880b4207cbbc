/*
 * Converts between charts and the display names of their shared windows, and bounds the pixel size
 * of grabs.
 */
#include "screen/screen_source.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QString kOfChart = u" of "_s;

} // namespace

QString sharedWindowDisplay(const QString& chart) {
    return chart.isEmpty() ? kSharedWindowDisplay : kSharedWindowDisplay + kOfChart + chart;
}

std::optional<QString> sharedWindowChart(const QString& displayName) {
    if (displayName == kSharedWindowDisplay)
        return QString();
    const QString prefix = kSharedWindowDisplay + kOfChart;
    // Strictly longer, so the bare prefix with no chart after it is not taken for a shared window.
    if (displayName.size() > prefix.size() && displayName.startsWith(prefix))
        return displayName.mid(prefix.size());
    return std::nullopt;
}

bool isUsablePixelSize(QSize size) {
    // At full width 8192 rows still fit (268427264 pixels), 8193 do not (268460031).
    return size.width() >= 1 && size.height() >= 1 && size.width() <= kMaxGrabSide &&
           size.height() <= kMaxGrabSide && qint64(size.width()) * size.height() <= kMaxGrabPixels;
}

std::optional<QSize> grabPixelSize(const QRectF& rect) {
    const double width = std::trunc(std::abs(rect.width()));
    const double height = std::trunc(std::abs(rect.height()));
    // Bounded as numbers first, so that no side beyond an int is made (nor one of NaN).
    if (!(width <= kMaxGrabSide && height <= kMaxGrabSide))
        return std::nullopt;
    // A rectangle 0.4 wide truncates to 0 and is raised to 1.
    const QSize size(std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
    if (!isUsablePixelSize(size))
        return std::nullopt;
    return size;
}
