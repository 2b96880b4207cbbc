/*
 * Brings X display names to one spelling for comparison.
 */
#include "screen/window_source.h"

using namespace Qt::StringLiterals;

QString canonicalDisplayName(const QString& display) {
    QString name = display.trimmed();
    // The last colon separates the number, so colons in the host survive: "a::0.1" becomes "a::0".
    const qsizetype colon = name.lastIndexOf(u':');
    if (colon < 0)
        return name;
    QString host = name.left(colon);
    QString number = name.mid(colon + 1);
    if (const qsizetype dot = number.indexOf(u'.'); dot >= 0)
        number.truncate(dot);
    if (host == u"localhost"_s || host == u"unix"_s)
        host.clear();
    return host + u':' + number;
}
