#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The status file beside each signal file: how fresh the word is and how the run stands, for a
// program in the terminal that must refuse a word left behind by a relay that stopped, went silent
// or is refused. Written whole each time, through a file renamed over it (see
// SignalDestinations::writeStatus).

inline constexpr char kStatusFileName[] = "sovra_status.txt";

struct RunStatus {
    QByteArray word; // the word last written to the signal file; empty before
    // When an accepted (2xx) reply last named that word, UTC milliseconds; none before, and none
    // while the word in the file came from a refused reply (which the signal file takes as HOLD).
    std::optional<qint64> updatedUnixMs;
    std::optional<qint64> replyUnixMs; // when the last reply of any kind came; none before
    qint64 http = 0;                   // the last reply's status; 0 before any
    QByteArray state; // "running", "no-reply", "capture-failed", "refused" or "stopped"
    quint64 seq = 0;  // grows by one at every write of the file (set by the writer)
};

// Seven "key=value" lines, each ending in a line break, in this order (the first five as earlier
// versions wrote them, so a reader of those goes on working):
//     word=BUY
//     updated_utc=2026-12-31T14:03:00.123Z
//     updated_unix_ms=1798725780123
//     http=200
//     state=running
//     reply_unix_ms=1798725785123
//     seq=42
// A time that is not known is empty.
QByteArray statusFileText(const RunStatus& status);

// The seq of a status file's text; 0 when it has none.
quint64 statusFileSeq(const QByteArray& text);

// The status file in the folder of signalFile: sovra_status.txt beside sovra_signal.txt,
// sovra_status_<NAME>.txt beside sovra_signal_<NAME>.txt.
QByteArray statusFileBeside(const QByteArray& signalFile);
