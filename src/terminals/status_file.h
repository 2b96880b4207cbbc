#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The status file beside each signal file: how fresh the word is and how the run stands, for a
// program in the terminal that must refuse a word left behind by a relay that stopped or went
// silent. Written as the signal file is (see SignalDestinations::writeStatus), whole each time.

inline constexpr char kStatusFileName[] = "sovra_status.txt";

struct RunStatus {
    QByteArray word;                     // the word last written to the signal file; empty before
    std::optional<qint64> updatedUnixMs; // when the last reply came, UTC milliseconds; none before
    qint64 http = 0;                     // the last reply's status; 0 before any
    QByteArray state;                    // "running", "no-reply", "capture-failed" or "stopped"
};

// Five "key=value" lines, each ending in a line break, in this order:
//     word=BUY
//     updated_utc=2026-12-31T14:03:00.123Z
//     updated_unix_ms=1798725780123
//     http=200
//     state=running
// Both times are empty before the first reply.
QByteArray statusFileText(const RunStatus& status);

// The status file in the folder of signalFile.
QByteArray statusFileBeside(const QByteArray& signalFile);
