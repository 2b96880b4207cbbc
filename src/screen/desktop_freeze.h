#pragma once

#include "screen/screen_source.h"

#include <QImage>
#include <QList>

// One display's whole picture at the backend's own resolution.
struct FrozenDisplay {
    DisplayInfo display;
    QImage picture;
};

// Every display of source, grabbed whole: what the region picker shows while the user drags. Runs
// where source may block (never the GUI thread). A display that cannot be read is left out after
// a console line; none at all (no permission, no screen) gives an empty list.
QList<FrozenDisplay> freezeDesktop(ScreenSource& source);

// The part of a display's frozen picture a grab of region (points from the display's top-left) at
// scale pixels per point would send: one pixel per point, black outside the display. Null when
// region cannot be grabbed.
QImage frozenPart(const QImage& picture, const QRectF& region, double scale);
