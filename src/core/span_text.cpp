/*
 * Words milliseconds in a single unit, rounded down.
 */
#include "core/span_text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString spanText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms / 1000);
    if (seconds < 120)
        return u"%1 s"_s.arg(seconds);
    // 7199 s reads "119 min", 7200 s "2 h".
    if (seconds < 2 * 3600)
        return u"%1 min"_s.arg(seconds / 60);
    return u"%1 h"_s.arg(seconds / 3600);
}
