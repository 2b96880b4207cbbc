#pragma once

// Where the signal board was left, as the settings keep it (Config::signalBoardGeometry): its
// frame's top-left and its size, in points, as "x,y,width,height".

#include <QList>
#include <QRect>
#include <QString>
#include <optional>

namespace board_place {

QString text(const QRect& place);

// The place text() wrote: four whole numbers, the size positive. Nothing for anything else (a
// word, a missing or extra number, a fraction, a size of zero).
std::optional<QRect> fromText(const QString& text);

// Whether a board at place can be seen and moved on one of the screens (their available areas):
// its top edge lies on a screen for at least a quarter of its width (the title bar, to grab it by).
bool isReachable(const QRect& place, const QList<QRect>& screens);

} // namespace board_place
