#pragma once

#include "record/journal_rows.h"

#include <QAbstractTableModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class JournalReader;

// The journal's changes, newest first, as a table for the history window. Rows come in pages from
// the reader's own thread as the view asks for more (canFetchMore/fetchMore); the GUI thread only
// inserts the rows that arrived. refresh() puts changes newer than the top row on top.
class ChangeTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { TimeColumn, WordColumn, RuleColumn, HttpColumn, ColumnCount };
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

    // The rows loaded so far, as shown.
    const QList<ChangeRow>& rows() const { return m_rows; }
    // Whether the oldest change is loaded.
    bool atEnd() const { return m_atEnd; }
    bool isLoading() const { return m_fetching || m_refreshing; }
    // Why the last page read nothing, or empty.
    QString error() const { return m_error; }

Q_SIGNALS:
    // A page or a refresh has landed (with rows or without).
    void loaded();

private:
    QCoro::Task<> fetchPage();
    QCoro::Task<> fetchNewer();

    JournalReader& m_reader;
    QList<ChangeRow> m_rows;
    bool m_atEnd = false;
    bool m_fetching = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_error;
};
