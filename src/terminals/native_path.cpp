/*
 * Joins and looks up paths as bytes, and makes text of paths and errno values for display.
 */
#include "terminals/native_path.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <cstring>

QByteArray nativeHomePath() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home)
        return QByteArray(home);
    return QFile::encodeName(QDir::homePath());
}

QByteArray joinPath(const QByteArray& parent, const char* child) {
    QByteArray path = parent;
    if (!path.endsWith('/'))
        path.append('/');
    return path.append(child);
}

QString displayPath(const QByteArray& path, const QByteArray& home) {
    QByteArray shown = path;
    // The added slash keeps "/home/ab" whole when home is "/home/a". A home of "/" is not
    // shortened.
    if (!home.isEmpty() && home != "/" && (path == home || path.startsWith(home + '/')))
        shown = '~' + path.mid(home.size());
    return QString::fromUtf8(shown); // invalid sequences become U+FFFD
}

QString systemReason(int error) {
    char buffer[256] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}
