#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// Ticks every 10 ms on the thread that makes it (the GUI thread in the suites) and keeps how many
// ticks came and the longest gap between two: a thread that stops turning shows as a long gap.
// Suites check progress and a generous bound, never a tight time.
class GuiHeartbeat : public QObject {
public:
    GuiHeartbeat() {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longestGapMs = std::max(m_longestGapMs, m_sinceBeat.restart());
            ++m_beats;
        });
        m_sinceBeat.start();
        m_timer.start(10);
    }

    void stop() { m_timer.stop(); }
    int beats() const { return m_beats; }
    qint64 longestGapMs() const { return m_longestGapMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceBeat;
    int m_beats = 0;
    qint64 m_longestGapMs = 0;
};
