/*
 * Serves the journal's changes and outages as one table, newest first. Older rows arrive through
 * fetchPage() and append(), newer ones through refresh(), fetchNewer(), update() and insert();
 * both ways record what is shown in count(), whose ids and times set the limits of the next read.
 * The reads are coroutines that can resume after the model is gone or the chart has changed, so
 * after each wait they check a QPointer and the generation before touching a member.
 */
#include "ui/change_table_model.h"

#include "core/await_future.h"
#include "core/span_text.h"
#include "record/journal_reader.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QBrush>
#include <QDateTime>
#include <QPointer>
#include <QTimeZone>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// These two stand for an open end of the time range given to readSpells().
constexpr qint64 kEarliest = std::numeric_limits<qint64>::min();
constexpr qint64 kLatest = std::numeric_limits<qint64>::max();

// On one line, at most kShownChars long: a line break shows as a return sign.
QString cut(const QString& text) {
    // Cut before the line breaks are replaced, so a text of megabytes is not searched whole.
    QString shown = text.size() <= ChangeTableModel::kShownChars
                        ? text
                        : text.left(ChangeTableModel::kShownChars) + u"\u2026"_s;
    // The pair goes first: "a\r\nb" gets one return sign, where replacing the single characters
    // first would give two.
    shown.replace(u"\r\n"_s, u"\u21B5"_s).replace(u'\n', u'\u21B5').replace(u'\r', u'\u21B5');
    return shown;
}

QString localTime(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

QString utcTime(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs, QTimeZone::utc())
        .toString(u"yyyy-MM-dd HH:mm:ss.zzz 'UTC'"_s);
}

} // namespace

ChangeTableModel::ChangeTableModel(JournalReader& reader, QObject* parent)
    : QAbstractTableModel(parent), m_reader(reader) {}

int ChangeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_entries.size());
}

int ChangeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const ChangeRow* ChangeTableModel::changeAt(int row) const {
    if (row < 0 || row >= m_entries.size())
        return nullptr;
    // get_if gives null when the entry holds the other kind, so callers can use the result as the
    // test of a row's kind.
    return std::get_if<ChangeRow>(&m_entries.at(row));
}

const FailureRow* ChangeTableModel::spellAt(int row) const {
    if (row < 0 || row >= m_entries.size())
        return nullptr;
    return std::get_if<FailureRow>(&m_entries.at(row));
}

QList<ChangeRow> ChangeTableModel::changes() const {
    QList<ChangeRow> changes;
    changes.reserve(m_changeCount);
    for (const HistoryEntry& entry : m_entries) {
        if (const auto* change = std::get_if<ChangeRow>(&entry))
            changes.append(*change);
    }
    return changes;
}

QString ChangeTableModel::spellText(const FailureRow& spell) {
    QString until;
    // An end of 0 marks an outage that has not ended.
    if (spell.endUtcMs == 0) {
        until = u"still lasting"_s;
    } else {
        // Both are local times, so the date is added when the outage crosses local midnight: one
        // from 23:59:50 to 00:00:20 shows its end with the date.
        const QDateTime start = QDateTime::fromMSecsSinceEpoch(spell.startUtcMs);
        const QDateTime end = QDateTime::fromMSecsSinceEpoch(spell.endUtcMs);
        until = u"until %1 (%2)"_s.arg(
            end.toString(end.date() == start.date() ? u"HH:mm:ss"_s : u"yyyy-MM-dd HH:mm:ss"_s),
            spanText(spell.endUtcMs - spell.startUtcMs));
    }
    return until + u" \u00B7 "_s + cut(spell.text);
}

QVariant ChangeTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    // An outage is answered completely inside this block, so the code after it deals with changes
    // only.
    if (const FailureRow* spell = spellAt(index.row())) {
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case TimeColumn:
                return localTime(spell->startUtcMs);
            case ChartColumn:
                return spell->chart;
            case WordColumn:
                return u"Outage"_s;
            case RuleColumn:
                return spellText(*spell);
            case HttpColumn:
                return QString();
            }
            break;
        case Qt::ToolTipRole:
            if (index.column() == TimeColumn)
                return spell->endUtcMs == 0
                           ? u"Since %1, still lasting"_s.arg(utcTime(spell->startUtcMs))
                           : u"From %1 until %2"_s.arg(utcTime(spell->startUtcMs),
                                                       utcTime(spell->endUtcMs));
            if (index.column() == RuleColumn)
                return panel_text::plainToolTip(spellText(*spell));
            break;
        case Qt::ForegroundRole:
            return panel_style::secondaryText();
        case Qt::BackgroundRole:
            // Hatched, as an outage is in the panel's strip.
            return QBrush(QColor(0x3a, 0x3a, 0x3c, 40), Qt::BDiagPattern);
        case Qt::FontRole: {
            QFont font = index.column() == WordColumn ? panel_style::headlineFont() : QFont();
            font.setItalic(true);
            return font;
        }
        }
        return {};
    }
    // std::get throws on the wrong kind; the block above has already returned for each outage.
    const ChangeRow& row = std::get<ChangeRow>(m_entries.at(index.row()));
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return localTime(row.utcMs);
        case ChartColumn:
            return row.chart;
        case WordColumn:
            return cut(row.word);
        case RuleColumn:
            return cut(row.rule);
        case HttpColumn:
            // A status of 0 or less is shown as a dash, not as a number.
            return row.http > 0 ? QString::number(row.http) : u"\u2014"_s;
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == TimeColumn)
            return utcTime(row.utcMs) +
                   u" \u00B7 %1 replies since the change before"_s.arg(row.replies);
        if (index.column() == RuleColumn && !row.rule.isEmpty())
            return panel_text::plainToolTip(cut(row.rule));
        break;
    case Qt::ForegroundRole:
        if (index.column() == WordColumn)
            return panel_text::signalColour(row.word);
        break;
    case Qt::FontRole:
        if (index.column() == WordColumn)
            return panel_style::headlineFont();
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == HttpColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

QVariant ChangeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return u"Local time"_s;
    case ChartColumn:
        return u"Chart"_s;
    case WordColumn:
        return u"Signal"_s;
    case RuleColumn:
        return u"Rule, or what failed"_s;
    case HttpColumn:
        return u"HTTP"_s;
    }
    return {};
}

bool ChangeTableModel::canFetchMore(const QModelIndex& parent) const {
    // While a page is on its way a further request is refused, since it would start from the same
    // oldest change and read the same page. After a failed read m_atEnd stays false, so the view
    // can ask again.
    return !parent.isValid() && !m_atEnd && !m_fetching;
}

void ChangeTableModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent))
        fetchPage(); // runs on; the rows are inserted when they arrive
}

// Must run once for each entry put into m_entries. It keeps the ids by which later reads find
// their limits and drop duplicates: after changes 42, 41 and 40 the newest is 42 and the oldest is
// 40, with the time of 40 beside it.
void ChangeTableModel::count(const HistoryEntry& entry) {
    if (const auto* spell = std::get_if<FailureRow>(&entry)) {
        m_spellIds.insert(spell->id);
        return;
    }
    const ChangeRow& change = std::get<ChangeRow>(entry);
    ++m_changeCount;
    m_newestChangeId = std::max(m_newestChangeId, change.id);
    if (m_oldestChangeId == 0 || change.id < m_oldestChangeId) {
        m_oldestChangeId = change.id;
        m_oldestChangeMs = change.utcMs;
    }
}

void ChangeTableModel::setChart(const QString& chart) {
    if (chart == m_chart)
        return;
    beginResetModel();
    m_chart = chart;
    // Makes each read still on its way drop its result when it resumes. Those reads leave the
    // flags alone, so the flags are cleared here; otherwise m_fetching or m_refreshing could stay
    // set for good.
    ++m_generation;
    m_entries.clear();
    m_spellIds.clear();
    m_changeCount = 0;
    m_newestChangeId = 0;
    m_oldestChangeId = 0;
    m_oldestChangeMs = 0;
    m_atEnd = false;
    m_fetching = false;
    m_refreshing = false;
    m_refreshAgain = false;
    m_refreshAfterPage = false;
    m_error.clear();
    m_outageError.clear();
    endResetModel();
    fetchPage();
}

// Loads the page of changes just older than those shown, then the outages of the same stretch of
// time, and appends both together. The limits are copied before the first wait, because the
// members may change during it.
QCoro::Task<> ChangeTableModel::fetchPage() {
    m_fetching = true;
    QPointer<ChangeTableModel> self(this);
    const quint64 generation = m_generation;
    const QString chart = m_chart;
    // 0 while no change is loaded, which asks for the newest page.
    const qint64 beforeId = m_oldestChangeId;
    const qint64 beforeMs = beforeId == 0 ? kLatest : m_oldestChangeMs;
    const QList<ChangeRow> page =
        co_await awaitFuture(m_reader.changesBefore(beforeId, kPageRows, chart));
    // self is tested first: with the model gone, m_generation must not be read.
    if (!self || generation != m_generation)
        co_return;
    // An empty page means either the end of the journal or a failed read; only the reader's error
    // tells which.
    const QString error = page.isEmpty() ? m_reader.error() : QString();
    // A page of 120 out of 500 is the last one. An empty page with an error is not the end.
    const bool atEnd = page.size() < kPageRows && error.isEmpty();
    // The outages among these changes: from the oldest of them (all older ones when it is the
    // journal's oldest) up to the changes already shown.
    QList<FailureRow> spells;
    if (error.isEmpty()) {
        // page.last() is reached only when atEnd is false, and without an error that means a full
        // page. If the rows shown go back to 14:00 and this page to 13:00, the outages from 13:00
        // on and before 14:00 are read, so neighbouring pages do not overlap.
        spells = co_await readSpells(atEnd ? kEarliest : page.last().utcMs, beforeMs);
        if (!self || generation != m_generation)
            co_return;
    }
    m_fetching = false;
    m_error = error;
    if (atEnd)
        m_atEnd = true;
    // A refresh may have filled an empty table meanwhile: keep only what is not shown yet.
    QList<ChangeRow> older;
    for (const ChangeRow& row : page) {
        if (m_oldestChangeId == 0 || row.id < m_oldestChangeId)
            older.append(row);
    }
    // An outage already listed must not get a second row.
    spells.removeIf([this](const FailureRow& spell) { return m_spellIds.contains(spell.id); });
    append(history_entries::merged(older, spells));
    Q_EMIT loaded();
    if (m_refreshAfterPage) {
        // Cleared before the call, because refresh() may start another page and a request made
        // during that one sets the flag anew.
        m_refreshAfterPage = false;
        refresh();
    }
}

QCoro::Task<QList<FailureRow>> ChangeTableModel::readSpells(qint64 fromMs, qint64 beforeMs) {
    QPointer<ChangeTableModel> self(this);
    const quint64 generation = m_generation;
    // The chart is still the caller's: nothing has been awaited since the caller last compared the
    // generation.
    QList<FailureRow> spells =
        co_await awaitFuture(m_reader.failuresBetween(fromMs, beforeMs, m_chart));
    // A read for an earlier chart must not overwrite the error of the present one. The rows are
    // returned in either case, and the callers repeat this check before using them.
    if (self && generation == m_generation)
        m_outageError = spells.isEmpty() ? m_reader.error() : QString();
    co_return spells;
}

void ChangeTableModel::append(const QList<HistoryEntry>& page) {
    // Without rows the range below would end before it starts, which beginInsertRows() does not
    // allow.
    if (page.isEmpty())
        return;
    // The last row is included: 3 entries after 500 shown rows take rows 500 to 502.
    beginInsertRows({}, int(m_entries.size()), int(m_entries.size() + page.size() - 1));
    m_entries.append(page);
    for (const HistoryEntry& entry : page)
        count(entry);
    endInsertRows();
}

void ChangeTableModel::refresh() {
    // Requests made during a refresh are gathered into one more round of the loop in fetchNewer(),
    // however many there are.
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    if (m_entries.isEmpty()) {
        // Nothing shown yet: the first page is all there is to load, once the one on its way (read
        // perhaps before what is new) has landed.
        if (m_fetching) {
            m_refreshAfterPage = true;
        } else {
            // An empty journal has set this to true. Left so, it would keep canFetchMore() false
            // even if the page now read is full and older ones follow.
            m_atEnd = false;
            fetchPage();
        }
        return;
    }
    fetchNewer();
}

// Reads down from the newest change to the highest id already shown, then reads the outages over
// the whole loaded stretch, and only then changes the table. Nothing is inserted between the
// pages, so the rows shown stay as they are while it waits.
QCoro::Task<> ChangeTableModel::fetchNewer() {
    m_refreshing = true;
    QPointer<ChangeTableModel> self(this);
    const quint64 generation = m_generation;
    const QString chart = m_chart;
    do {
        // Cleared at the start of the round, so a refresh() arriving during one of the waits below
        // leads to another round.
        m_refreshAgain = false;
        const qint64 top = m_newestChangeId;
        // Pages from the newest down to the top row: usually one, holding a few changes.
        QList<ChangeRow> newer;
        qint64 beforeId = 0;
        bool reachedTop = false;
        // With change 1000 on top and consecutive ids up to 1700, the first page brings 1700 to
        // 1201, all new; the second starts below 1201 and stops at 1000.
        while (!reachedTop) {
            const QList<ChangeRow> page =
                co_await awaitFuture(m_reader.changesBefore(beforeId, kPageRows, chart));
            if (!self || generation != m_generation)
                co_return;
            for (const ChangeRow& row : page) {
                if (row.id <= top) {
                    reachedTop = true;
                    break;
                }
                newer.append(row);
            }
            // A short page, an empty one included, ends the walk, so page.last() is taken from a
            // full page only.
            if (page.size() < kPageRows)
                reachedTop = true;
            else
                beforeId = page.last().id;
        }
        // Every outage among the changes loaded: new ones, and ones that have ended since.
        const QList<FailureRow> spells = co_await readSpells(
            m_atEnd || m_oldestChangeId == 0 ? kEarliest : m_oldestChangeMs, kLatest);
        if (!self || generation != m_generation)
            co_return;
        // Compared with the present newest id, not with top, in case rows were added during the
        // waits.
        newer.removeIf([this](const ChangeRow& row) { return row.id <= m_newestChangeId; });
        QList<FailureRow> added;
        // Outages not listed yet become rows; those already listed go through update(), which
        // changes their row in place.
        for (const FailureRow& spell : spells) {
            if (!m_spellIds.contains(spell.id))
                added.append(spell);
        }
        // Before insert(), while m_spellIds still holds only the outages already listed, so
        // update() passes over the added ones.
        update(spells);
        insert(history_entries::merged(newer, added));
    } while (m_refreshAgain);
    // Cleared before the signal, so a slot that calls refresh() starts a new one instead of
    // setting a flag that the finished loop no longer reads.
    m_refreshing = false;
    Q_EMIT loaded();
}

// Walks both lists once, inserting neighbouring entries as one run. With rows at times 10, 8, 5
// and entries at 12, 11, 7, the first run takes rows 0 and 1; the position then passes 10 and 8,
// and 7 goes in as row 4. The position never moves back, so entries must come newest first.
void ChangeTableModel::insert(const QList<HistoryEntry>& entries) {
    const bool first = m_entries.isEmpty();
    qsizetype at = 0;
    qsizetype next = 0;
    while (next < entries.size()) {
        // Where the next one stands, and those that stand with it there.
        while (at < m_entries.size() &&
               !history_entries::isNewer(entries.at(next), m_entries.at(at)))
            ++at;
        // The run grows while the following entries also stand above the row at this position;
        // past the last row it takes all that remain.
        qsizetype end = next + 1;
        while (
            end < entries.size() &&
            (at == m_entries.size() || history_entries::isNewer(entries.at(end), m_entries.at(at))))
            ++end;
        const QList<HistoryEntry> run = entries.mid(next, end - next);
        beginInsertRows({}, int(at), int(at + run.size() - 1));
        for (qsizetype i = 0; i < run.size(); ++i) {
            m_entries.insert(at + i, run.at(i)); // on top, as most are: no copy of the rest
            count(run.at(i));
        }
        endInsertRows();
        // Sent after endInsertRows(), so a slot already finds the rows in place. A table that was
        // empty at the start has no shown rows to shift, and sends nothing.
        if (!first)
            Q_EMIT newerRowsInserted(int(at), int(at + run.size() - 1));
        // Steps over the run just inserted, back to the row it was compared with.
        at += run.size();
        next = end;
    }
}

void ChangeTableModel::update(const QList<FailureRow>& spells) {
    // Points into spells, which stays unchanged for the length of this call.
    QHash<qint64, const FailureRow*> known;
    for (const FailureRow& spell : spells) {
        if (m_spellIds.contains(spell.id))
            known.insert(spell.id, &spell);
    }
    // Saves walking all rows when none of the outages read is listed.
    if (known.isEmpty())
        return;
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        auto* shown = std::get_if<FailureRow>(&m_entries[row]);
        if (!shown || !known.contains(shown->id))
            continue;
        const FailureRow& read = *known.value(shown->id);
        // An unchanged outage sends no signal, so a refresh does not make the view redraw each
        // outage.
        if (read.endUtcMs == shown->endUtcMs && read.text == shown->text)
            continue;
        *shown = read;
        // The whole row is reported, since the end shows both in the rule column and in the time
        // column's tooltip.
        Q_EMIT dataChanged(index(int(row), 0), index(int(row), ColumnCount - 1));
    }
}
