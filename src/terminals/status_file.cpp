/*
 * Turns a RunStatus into the text of the status file, reads the seq back out of such a text, and
 * derives the status file's path from the signal file's. The functions share no state and touch no
 * file themselves.
 */
#include "terminals/status_file.h"

#include <QDateTime>

namespace {

// Always in UTC with milliseconds and a "Z" (a time in the UTC zone would end "+00:00").
QByteArray utcText(const std::optional<qint64>& unixMs) {
    if (!unixMs)
        return {};
    return QDateTime::fromMSecsSinceEpoch(*unixMs).toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray msText(const std::optional<qint64>& unixMs) {
    return unixMs ? QByteArray::number(*unixMs) : QByteArray();
}

} // namespace

QByteArray statusFileText(const RunStatus& status) {
    return "word=" + status.word + "\nupdated_utc=" + utcText(status.updatedUnixMs) +
           "\nupdated_unix_ms=" + msText(status.updatedUnixMs) +
           "\nhttp=" + QByteArray::number(status.http) + "\nstate=" + status.state +
           "\nreply_unix_ms=" + msText(status.replyUnixMs) +
           "\nseq=" + QByteArray::number(status.seq) + '\n';
}

quint64 statusFileSeq(const QByteArray& text) {
    // Takes the first line that starts with "seq=", wherever it stands, so the lines before it may
    // differ.
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("seq="))
            return line.mid(4).toULongLong(); // 0 when it is not a number
    }
    return 0;
}

QByteArray statusFileBeside(const QByteArray& signalFile) {
    // One past the last slash. Without a slash this is -1 + 1 = 0: the folder part is empty and
    // the whole text is the name.
    const qsizetype slash = signalFile.lastIndexOf('/') + 1;
    const QByteArray name = signalFile.mid(slash);
    static const QByteArray kSignalPrefix = "sovra_signal_";
    if (name.startsWith(kSignalPrefix))
        return signalFile.left(slash) + "sovra_status_" + name.mid(kSignalPrefix.size());
    return signalFile.left(slash) + kStatusFileName;
}
