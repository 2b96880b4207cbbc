#pragma once

#include <QTimer>
#include <QtGlobal>
#include <chrono>

// A fast timer on the GUI thread: the longest gap between its beats, less its period, is the
// longest time the thread could not get to its events.
class StallProbe {
public:
    static constexpr std::chrono::milliseconds kPeriod{1};

    StallProbe();

    void start();
    void stop();
    double longestStallMs() const;

private:
    QTimer m_timer;
    qint64 m_lastNs = 0;
    qint64 m_longestGapNs = 0;
};
