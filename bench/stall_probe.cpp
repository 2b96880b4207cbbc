/*
 * Keeps the longest gap between the beats of a timer on the thread's event loop.
 */
#include "stall_probe.h"

#include "bench_clock.h"

#include <algorithm>

StallProbe::StallProbe() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kPeriod);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        const qint64 now = nowNs();
        // The first beat after start() has no earlier one to measure from.
        if (m_lastNs)
            m_longestGapNs = std::max(m_longestGapNs, now - m_lastNs);
        m_lastNs = now;
    });
}

void StallProbe::start() {
    m_lastNs = 0;
    m_longestGapNs = 0;
    m_timer.start();
}

void StallProbe::stop() {
    m_timer.stop();
}

double StallProbe::longestStallMs() const {
    const qint64 periodNs = std::chrono::nanoseconds(kPeriod).count();
    // A longest gap of 13 ms gives 12 ms; fewer than two beats give 0.
    return double(std::max<qint64>(0, m_longestGapNs - periodNs)) / 1e6;
}
