#include "terminals/status_file.h"

#include <QDateTime>

QByteArray statusFileText(const RunStatus& status) {
    QByteArray utc;
    QByteArray unixMs;
    if (status.updatedUnixMs) {
        // Always in UTC with milliseconds and a "Z" (a time in the UTC zone would end "+00:00").
        utc = QDateTime::fromMSecsSinceEpoch(*status.updatedUnixMs)
                  .toUTC()
                  .toString(Qt::ISODateWithMs)
                  .toLatin1();
        unixMs = QByteArray::number(*status.updatedUnixMs);
    }
    return "word=" + status.word + "\nupdated_utc=" + utc + "\nupdated_unix_ms=" + unixMs +
           "\nhttp=" + QByteArray::number(status.http) + "\nstate=" + status.state + '\n';
}

QByteArray statusFileBeside(const QByteArray& signalFile) {
    return signalFile.left(signalFile.lastIndexOf('/') + 1) + kStatusFileName;
}
