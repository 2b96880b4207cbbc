#pragma once

#include "screen/screen_source.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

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

// A screen as the desktop shows it to the user: named as the window system names its screens, sized
// in points, with its pixels per point.
struct DesktopScreen {
    QString name;
    QSizeF size;
    double scale = 1.0;
};

// The screens there are, or why they cannot be listed.
using DesktopScreenList = std::variant<QList<DesktopScreen>, ScreenError>;

// The window system's screens now, in its order. Needs a GUI application; GUI thread only.
QList<DesktopScreen> windowSystemScreens();

// The screens a backend's displays stand for, for a run without a window system to ask: each named
// as the backend names it, the region's display (regionDisplay; the first when empty) at the
// scale recorded for it (1 when none was) and every other at 1. A backend that measures in points
// names its displays by its own streams, never as the window system does: when it has exactly one,
// that one stands for the region's display.
QList<DesktopScreen> desktopScreensOf(const QList<DisplayInfo>& displays, bool measuresInPoints,
                                      const QString& regionDisplay, double recordedScale);

// The choice for the screen named name among screens (the first screen when name is empty);
// nothing when no screen has that name.
std::optional<DisplayChoice> displayChoiceFor(const QString& name,
                                              const QList<DesktopScreen>& screens);

// The index in displays of the display choice stands for; nothing when it is not there.
std::optional<qsizetype> findDisplay(const QList<DisplayInfo>& displays,
                                     const DisplayChoice& choice);

// The part of a rectangle in points given relative to a display's top-left, in that display's
// pixels. The sign of the size is kept.
QRectF pointsToPixels(const QRectF& points, double scale);
