/*
 * Converts the board's place to and from its settings text, and judges whether a restored place
 * can still be grabbed on the present screens.
 */
#include "ui/board_place.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace board_place {

QString text(const QRect& place) {
    return u"%1,%2,%3,%4"_s.arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height());
}

std::optional<QRect> fromText(const QString& text) {
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Only the size is checked: x and y may be negative, as on a screen left of the main one.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

bool isReachable(const QRect& place, const QList<QRect>& screens) {
    const QRect top(place.x(), place.y(), place.width(), 1);
    for (const QRect& screen : screens) {
        // Multiplied rather than divided, so nothing is rounded: a board 400 wide needs 100 on one
        // screen. Parts on different screens are not added up.
        if (top.intersected(screen).width() * 4 >= place.width())
            return true;
    }
    return false;
}

} // namespace board_place
