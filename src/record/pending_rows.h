#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <deque>

// One row the journal's writer has taken and not yet written.
struct PendingRow {
    enum class Kind { Change, FailureStart, FailureEnd };
    Kind kind = Kind::Change;
    QString chart;    // the chart's name as it was when the row was taken
    qint64 utcMs = 0; // the change's time, the failure's start or its end
    QString word;     // or the failure's text
    QString rule;
    qint64 http = 0;
    qint64 replies = 0;
    QByteArray png;
    qint64 endMs = 0;             // a failure start that ended before it was written
    bool previousUnknown = false; // taken while the chart's stored word could not be read
};

// Whether two names are one chart's: names are unique ignoring case, as the journal compares them.
inline bool sameChart(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
// A key that is one for the names of one chart.
inline QString chartKey(const QString& name) {
    return name.toLower();
}

// The rows waiting to be written, oldest first, while the database cannot be written, in a bounded
// amount of memory: past kMaxPendingPictureBytes the oldest rows lose their pictures, past
// kMaxPendingRows the oldest rows go (said once on the console).
class PendingRows {
public:
    static constexpr qsizetype kMaxPendingRows = 10000;
    static constexpr qint64 kMaxPendingPictureBytes = 64LL * 1024 * 1024;

    void push(PendingRow row);
    // Ends the chart's spell whose start still waits: false when there is none, and an end row is
    // needed.
    bool endWaitingSpell(const QString& chart, qint64 utcMs);
    // The chart's stored word has been read (stored: there was one): its first change taken
    // before then is none when it repeats that word, and goes.
    void storedWordRead(const QString& chart, bool stored, const QString& word);

    const std::deque<PendingRow>& rows() const { return m_rows; }
    bool empty() const { return m_rows.empty(); }
    qsizetype size() const { return qsizetype(m_rows.size()); }
    void clear();

private:
    void bound();

    std::deque<PendingRow> m_rows;
    qint64 m_pictureBytes = 0;
    bool m_droppedSaid = false;
};
