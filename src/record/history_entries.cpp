/*
 * Sorts the failure spells, then merges them in one pass into the changes, whose given order is
 * kept and not checked. The sort and the merge share one comparison, so they cannot disagree on
 * ties.
 */
#include "record/history_entries.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace history_entries {

qint64 timeOf(const HistoryEntry& entry) {
    if (const auto* change = std::get_if<ChangeRow>(&entry))
        return change->utcMs;
    return std::get<FailureRow>(entry).startUtcMs;
}

bool isNewer(const HistoryEntry& a, const HistoryEntry& b) {
    const qint64 ta = timeOf(a);
    const qint64 tb = timeOf(b);
    if (ta != tb)
        return ta > tb;
    const bool spellA = std::holds_alternative<FailureRow>(a);
    const bool spellB = std::holds_alternative<FailureRow>(b);
    if (spellA != spellB)
        return spellA;
    // Both are of one kind here, so ids are compared only within a kind; equal ids give false, as
    // std::sort requires.
    const qint64 ida = spellA ? std::get<FailureRow>(a).id : std::get<ChangeRow>(a).id;
    const qint64 idb = spellB ? std::get<FailureRow>(b).id : std::get<ChangeRow>(b).id;
    return ida > idb;
}

QList<HistoryEntry> merged(const QList<ChangeRow>& changes, QList<FailureRow> spells) {
    std::sort(spells.begin(), spells.end(), [](const FailureRow& a, const FailureRow& b) {
        return isNewer(HistoryEntry(a), HistoryEntry(b));
    });
    QList<HistoryEntry> entries;
    entries.reserve(changes.size() + spells.size());
    qsizetype spell = 0;
    for (const ChangeRow& change : changes) {
        // Changes at 300 and 100 with spells at 200 and 300 give spell 300, change 300, spell 200,
        // change 100.
        while (spell < spells.size() && isNewer(spells.at(spell), change))
            entries.append(spells.at(spell++));
        entries.append(change);
    }
    // What is left sorts below the last change, or is every spell when there are no changes.
    while (spell < spells.size())
        entries.append(spells.at(spell++));
    return entries;
}

} // namespace history_entries
