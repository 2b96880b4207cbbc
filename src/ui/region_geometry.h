#pragma once

// The region picker's geometry, kept free of widgets. A region is an origin and a signed size:
// a drag to the left or upwards gives a negative width or height.

#include <QPointF>
#include <QRectF>

namespace region_geometry {

// How far, in points, the pointer must move with the button held before a press becomes a drag.
inline constexpr double kDragThreshold = 10.0;

// Whether the pointer at current, pressed at press, has moved far enough to be a drag.
bool isDrag(QPointF press, QPointF current);

// The region a drag from press to current describes: origin at press, size the translation.
QRectF draggedRegion(QPointF press, QPointF current);

// The area a signed region covers, with a non-negative size: what the outline draws.
QRectF coveredArea(const QRectF& region);

} // namespace region_geometry
