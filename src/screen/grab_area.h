#pragma once

#include "screen/screen_source.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <functional>

// Reads one area of the desktop (desktop coordinates, never empty, inside the desktop bounds given
// to grabArea) as an image of exactly that size.
using AreaReader = std::function<GrabResult(const QRect& area)>;

// The grab of a backend where one point is one pixel. rect (relative to display's top-left), in
// standard form and widened outward to whole pixels, is the cover; the part of the cover that lies
// on the display and inside desktop is read through read, the rest is black, and the whole is
// scaled to pixelSize. When the cover has exactly pixelSize the pixels read come back unchanged.
// backend names the source in error descriptions.
GrabResult grabArea(const QString& backend, const QRect& desktop, const DisplayInfo& display,
                    const QRectF& rect, QSize pixelSize, const AreaReader& read);

// The pixels read at visible (whole pixels inside cover, same coordinates) placed into cover with
// black around them, all of it scaled to pixelSize; RGB32. Null when memory runs out.
QImage composeGrab(const QImage& pixels, const QRect& visible, const QRectF& cover,
                   QSize pixelSize);
