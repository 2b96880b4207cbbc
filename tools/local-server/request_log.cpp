/*
 * Formats the log line of a request and writes lines to standard output by their length, so the
 * text needs no terminating null.
 */
#include "request_log.h"

#include <cstdio>

void printLine(QByteArrayView line) {
    std::fwrite(line.data(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray requestLogLine(const QDateTime& when, QByteArrayView method, QByteArrayView path,
                          int status, qsizetype bodySize) {
    return when.toString(Qt::ISODateWithMs).toUtf8() + ' ' + method.toByteArray() + ' ' +
           path.toByteArray() + ' ' + QByteArray::number(status) + ' ' +
           QByteArray::number(bodySize) + " bytes";
}
