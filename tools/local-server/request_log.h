#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

// Writes one line to standard output and flushes it at once, so a script reading the pipe sees
// each line as it happens.
void printLine(QByteArrayView line);

// "<local time> <method> <path> <status> <n> bytes": the log line of one answered request. It is
// built from these fields only, never from headers, so no API key can reach a log.
QByteArray requestLogLine(const QDateTime& when, QByteArrayView method, QByteArrayView path,
                          int status, qsizetype bodySize);
