/*
 * Turns two pointer positions into a signed region and, for drawing, into a plain rectangle.
 */
#include "ui/region_geometry.h"

#include <algorithm>
#include <cmath>

namespace region_geometry {

// Straight-line distance, the threshold included: 6 across and 8 down is exactly 10, a drag.
bool isDrag(QPointF press, QPointF current) {
    const QPointF moved = current - press;
    return std::hypot(moved.x(), moved.y()) >= kDragThreshold;
}

QRectF draggedRegion(QPointF press, QPointF current) {
    const QPointF translation = current - press;
    return QRectF(press.x(), press.y(), translation.x(), translation.y());
}

// A drag from (50, 40) to (20, 60) has width -30; it covers x 20 to 50.
QRectF coveredArea(const QRectF& region) {
    return QRectF(std::min(region.x(), region.x() + region.width()),
                  std::min(region.y(), region.y() + region.height()), std::abs(region.width()),
                  std::abs(region.height()));
}

} // namespace region_geometry
