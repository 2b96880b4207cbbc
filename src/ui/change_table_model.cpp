#include "ui/change_table_model.h"

#include "core/await_future.h"
#include "record/journal_reader.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QDateTime>
#include <QPointer>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// On one line, at most kShownChars long: a line break shows as a return sign.
QString cut(const QString& text) {
    QString shown = text.size() <= ChangeTableModel::kShownChars
                        ? text
                        : text.left(ChangeTableModel::kShownChars) + u"\u2026"_s;
    shown.replace(u"\r\n"_s, u"\u21B5"_s).replace(u'\n', u'\u21B5').replace(u'\r', u'\u21B5');
    return shown;
}

} // namespace

ChangeTableModel::ChangeTableModel(JournalReader& reader, QObject* parent)
    : QAbstractTableModel(parent), m_reader(reader) {}

int ChangeTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ChangeTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ChangeTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ChangeRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return QDateTime::fromMSecsSinceEpoch(row.utcMs).toString(u"yyyy-MM-dd HH:mm:ss"_s);
        case WordColumn:
            return cut(row.word);
        case RuleColumn:
            return cut(row.rule);
        case HttpColumn:
            return row.http > 0 ? QString::number(row.http) : u"\u2014"_s;
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == TimeColumn)
            return QDateTime::fromMSecsSinceEpoch(row.utcMs, QTimeZone::utc())
                       .toString(u"yyyy-MM-dd HH:mm:ss.zzz 'UTC'"_s) +
                   u" \u00B7 %1 replies since the change before"_s.arg(row.replies);
        if (index.column() == RuleColumn && !row.rule.isEmpty())
            return cut(row.rule);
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
    case WordColumn:
        return u"Signal"_s;
    case RuleColumn:
        return u"Rule"_s;
    case HttpColumn:
        return u"HTTP"_s;
    }
    return {};
}

bool ChangeTableModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !m_atEnd && !m_fetching;
}

void ChangeTableModel::fetchMore(const QModelIndex& parent) {
    if (canFetchMore(parent))
        fetchPage(); // runs on; the rows are inserted when they arrive
}

QCoro::Task<> ChangeTableModel::fetchPage() {
    m_fetching = true;
    QPointer<ChangeTableModel> self(this);
    const qint64 beforeId = m_rows.isEmpty() ? 0 : m_rows.last().id;
    const QList<ChangeRow> page = co_await awaitFuture(m_reader.changesBefore(beforeId, kPageRows));
    if (!self)
        co_return;
    m_fetching = false;
    m_error = page.isEmpty() ? m_reader.error() : QString();
    // A refresh may have filled an empty table meanwhile: keep only what is older than the bottom.
    QList<ChangeRow> older;
    const qint64 bottom = m_rows.isEmpty() ? 0 : m_rows.last().id;
    for (const ChangeRow& row : page) {
        if (bottom == 0 || row.id < bottom)
            older.append(row);
    }
    if (page.size() < kPageRows && m_error.isEmpty())
        m_atEnd = true;
    if (!older.isEmpty()) {
        beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + older.size() - 1));
        m_rows.append(older);
        endInsertRows();
    }
    Q_EMIT loaded();
}

void ChangeTableModel::refresh() {
    if (m_refreshing) {
        m_refreshAgain = true;
        return;
    }
    if (m_rows.isEmpty()) {
        // Nothing shown yet: the first page is all there is to load.
        if (!m_fetching) {
            m_atEnd = false;
            fetchPage();
        }
        return;
    }
    fetchNewer();
}

QCoro::Task<> ChangeTableModel::fetchNewer() {
    m_refreshing = true;
    QPointer<ChangeTableModel> self(this);
    do {
        m_refreshAgain = false;
        const qint64 top = m_rows.first().id;
        // Pages from the newest down to the top row: usually one, holding a few changes.
        QList<ChangeRow> newer;
        qint64 beforeId = 0;
        bool reachedTop = false;
        while (!reachedTop) {
            const QList<ChangeRow> page =
                co_await awaitFuture(m_reader.changesBefore(beforeId, kPageRows));
            if (!self)
                co_return;
            for (const ChangeRow& row : page) {
                if (row.id <= top) {
                    reachedTop = true;
                    break;
                }
                newer.append(row);
            }
            if (page.size() < kPageRows)
                reachedTop = true;
            else
                beforeId = page.last().id;
        }
        if (!newer.isEmpty()) {
            beginInsertRows({}, 0, int(newer.size() - 1));
            m_rows = newer + m_rows;
            endInsertRows();
        }
    } while (m_refreshAgain);
    m_refreshing = false;
    Q_EMIT loaded();
}
