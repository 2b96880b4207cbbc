/*
 * Reads this process's resident memory from Linux's /proc.
 */
#include "resident_memory.h"

#include <QByteArray>
#include <QFile>

using namespace Qt::StringLiterals;

qint64 residentKb() {
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // "VmRSS:   5120 kB" loses its six-character label and padding and yields 5120.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}
