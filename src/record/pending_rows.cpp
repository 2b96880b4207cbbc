/*
 * Queues rows until the database takes them, oldest at the front, and keeps their memory bounded.
 * Adding a row applies the limits at once, while a spell's end or a stored word read later alters
 * or removes a row already queued. The running total of picture bytes has to follow each such
 * change, since the limits are checked against it.
 */
#include "record/pending_rows.h"

#include "core/console_line.h"

#include <algorithm>

using namespace Qt::StringLiterals;

void PendingRows::push(PendingRow row) {
    // Counted before the move below, which takes the picture out of row.
    m_pictureBytes += row.png.size();
    m_rows.push_back(std::move(row));
    bound();
}

bool PendingRows::endWaitingSpell(const QString& chart, qint64 utcMs) {
    const auto start = std::find_if(m_rows.rbegin(), m_rows.rend(), [&](const PendingRow& row) {
        return row.kind == PendingRow::Kind::FailureStart && sameChart(row.chart, chart);
    });
    // The search runs from the back, so the chart's newest spell decides.
    if (start == m_rows.rend() || start->endMs != 0)
        return false;
    // With a start of 5000, an end of 4000 is stored as 5000, so a spell never has a negative
    // length.
    start->endMs = std::max(utcMs, start->utcMs);
    return true;
}

void PendingRows::storedWordRead(const QString& chart, bool stored, const QString& word) {
    for (auto row = m_rows.begin(); row != m_rows.end(); ++row) {
        if (row->kind != PendingRow::Kind::Change || !row->previousUnknown ||
            !sameChart(row->chart, chart))
            continue;
        row->previousUnknown = false;
        if (stored && row->word == word) {
            m_pictureBytes -= row->png.size();
            m_rows.erase(row);
        }
        // Only the first such change is settled, and after the erase the iterator is no longer
        // valid.
        return;
    }
}

void PendingRows::clear() {
    m_rows.clear();
    m_pictureBytes = 0;
}

// While nothing can be written, memory stays bounded: the oldest pictures go first, then the
// oldest rows.
void PendingRows::bound() {
    const bool over =
        m_pictureBytes > kMaxPendingPictureBytes || qsizetype(m_rows.size()) > kMaxPendingRows;
    if (over && !m_droppedSaid) {
        m_droppedSaid = true;
        consoleLine(consoleTime() + u" Journal: too many changes wait to be written; the oldest "
                                    u"of them lose their pictures, then their rows."_s);
    }
    for (auto row = m_rows.begin(); row != m_rows.end() && m_pictureBytes > kMaxPendingPictureBytes;
         ++row) {
        m_pictureBytes -= row->png.size();
        row->png = QByteArray();
    }
    while (qsizetype(m_rows.size()) > kMaxPendingRows) {
        m_pictureBytes -= m_rows.front().png.size();
        m_rows.pop_front();
    }
}
