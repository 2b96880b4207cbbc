#pragma once

#include "record/history_entries.h"

#include <QAbstractTableModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

class JournalReader;

// The journal's history, newest first, as a table for the history window: the changes of word
// and, between them, the spells in which the run failed (outages), each where its start falls,
// each with the chart it was written under; of every chart, or of the one setChart() names.
// Changes come in pages from the reader's own thread as the view asks for more
// (canFetchMore/fetchMore), each with the outages among them; the GUI thread only inserts the rows
// that arrived. refresh() puts what was recorded since where it belongs (new changes on top) and
// shows the end of an outage that was still lasting.
class ChangeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, ChartColumn, WordColumn, RuleColumn, HttpColumn, ColumnCount };
    static constexpr int kPageRows = 500;
    // Words and rules are shown cut to this many characters: a server may send megabytes.
    static constexpr int kShownChars = 200;

    explicit ChangeTableModel(JournalReader& reader, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    void refresh();

    // Shows the rows of chart only (named ignoring case), or of every chart when it is empty:
    // the list starts again from the newest, and what was on its way for the last choice is
    // dropped.
    void setChart(const QString& chart);
    QString chart() const { return m_chart; }

    // The rows loaded so far, as shown.
    const QList<HistoryEntry>& entries() const { return m_entries; }
    // The change at row; null for an outage or no such row.
    const ChangeRow* changeAt(int row) const;
    // The outage at row; null for a change or no such row.
    const FailureRow* spellAt(int row) const;
    // The changes loaded so far, newest first, without the outages.
    QList<ChangeRow> changes() const;
    qsizetype changeCount() const { return m_changeCount; }
    qsizetype spellCount() const { return m_spellIds.size(); }
    // Whether the oldest change is loaded.
    bool atEnd() const { return m_atEnd; }
    bool isLoading() const { return m_fetching || m_refreshing; }
    // Why the last page read nothing, or empty.
    QString error() const { return m_error; }
    // Why the outages could not be read the last time (the changes are shown all the same), or
    // empty.
    QString outageError() const { return m_outageError; }

    // An outage's text in the list, e.g. "until 14:03:30 (30 s) · No answer from the server" or
    // "still lasting · …"; the end's date is given when it is not the start's.
    static QString spellText(const FailureRow& spell);

Q_SIGNALS:
    // A page or a refresh has landed (with rows or without).
    void loaded();
    // A refresh inserted rows first…last among rows already shown (not the first rows, nor a
    // page at the end).
    void newerRowsInserted(int first, int last);

private:
    QCoro::Task<> fetchPage();
    QCoro::Task<> fetchNewer();
    void append(const QList<HistoryEntry>& page);
    // entries, newest first and none shown yet, each inserted where it stands.
    void insert(const QList<HistoryEntry>& entries);
    // Shows the end (or a new text) of outages already listed.
    void update(const QList<FailureRow>& spells);
    void count(const HistoryEntry& entry);
    // The outages from fromMs on and before beforeMs; none, with outageError() saying why, when
    // they cannot be read.
    QCoro::Task<QList<FailureRow>> readSpells(qint64 fromMs, qint64 beforeMs);

    JournalReader& m_reader;
    QString m_chart;
    quint64 m_generation = 0; // a page read for an earlier choice of chart is dropped
    QList<HistoryEntry> m_entries;
    QSet<qint64> m_spellIds;
    qsizetype m_changeCount = 0;
    qint64 m_newestChangeId = 0; // 0: none loaded
    qint64 m_oldestChangeId = 0;
    qint64 m_oldestChangeMs = 0;
    bool m_atEnd = false;
    bool m_fetching = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    bool m_refreshAfterPage = false; // asked for while the first page was on its way
    QString m_error;
    QString m_outageError;
};
