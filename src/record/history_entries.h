#pragma once

#include "record/journal_rows.h"

#include <QList>
#include <QString>
#include <variant>

// One line of the history: a change of word, or a spell in which the run failed, between them.
using HistoryEntry = std::variant<ChangeRow, FailureRow>;

// The history's order, newest first, for the window and the command line alike.
namespace history_entries {

// Where an entry stands in time: a change's time, a spell's start.
qint64 timeOf(const HistoryEntry& entry);

// Whether a stands above b, newest first: the later first; at one moment a spell above the change
// (it began as that frame went out); otherwise the one written last.
bool isNewer(const HistoryEntry& a, const HistoryEntry& b);

// changes, newest first as the reader gives them, with spells (in any order) among them, each
// above the changes that came before its start.
QList<HistoryEntry> merged(const QList<ChangeRow>& changes, QList<FailureRow> spells);

} // namespace history_entries
