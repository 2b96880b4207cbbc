#pragma once

#include "screen/screen_source.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>

// A display as the window system's screens name it, for finding it among a backend's displays.
// Backends that name their displays (X11: RandR monitor names, which Qt's screens carry too) are
// matched by name; backends whose displays carry no screen's name (the portal's streams) are
// matched by their place in the screens' order.
struct DisplayChoice {
    QString name;            // empty: the backend's first display
    qsizetype order = 0;     // the screen's place among screenNames
    QStringList screenNames; // every screen, in the window system's order
    double scale = 1.0;      // the screen's pixels per point
    QSizeF size;             // the screen's size in points; empty when not known
};

// How a rectangle (points from a display's top-left, signed) lies on a display of size points.
enum class Placement { Inside, PartlyOutside, Outside };
Placement placementOf(const QRectF& region, const QSizeF& size);

// The choice for the screen named name among the window system's screens now (the first screen
// when name is empty); nothing when no screen has that name. GUI thread only.
std::optional<DisplayChoice> displayChoiceFor(const QString& name);

// The index in displays of the display choice stands for; nothing when it is not there.
std::optional<qsizetype> findDisplay(const QList<DisplayInfo>& displays,
                                     const DisplayChoice& choice);

// The part of a rectangle in points given relative to a display's top-left, in that display's
// pixels. The sign of the size is kept.
QRectF pointsToPixels(const QRectF& points, double scale);
