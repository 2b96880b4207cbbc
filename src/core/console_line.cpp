/*
 * Writes UTF-8 lines to standard output or standard error, as one process-wide atomic flag
 * selects, and builds the time and chart prefixes.
 */
#include "core/console_line.h"

#include <QDateTime>
#include <QMutex>
#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_toStandardError = false;

} // namespace

void consoleLine(const QString& line) {
    static QMutex mutex;
    const QByteArray bytes = line.toUtf8();
    // Held over text, newline and flush, so another thread's line cannot fall between them.
    QMutexLocker lock(&mutex);
    std::FILE* stream = g_toStandardError ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void sendConsoleLinesToStandardError() {
    g_toStandardError = true;
}

QString consoleTime() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString chartText(const QString& chart, const QString& text) {
    return chart.isEmpty() ? text : chart + QStringLiteral(": ") + text;
}
