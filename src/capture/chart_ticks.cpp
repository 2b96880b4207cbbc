#include "capture/chart_ticks.h"

#include <algorithm>

ChartTicks& ChartTicks::shared() {
    // Never deleted: charts may tick until the process ends.
    static ChartTicks* const ticks = new ChartTicks;
    return *ticks;
}

ChartTicks::ChartTicks() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ChartTicks::fire);
}

void ChartTicks::add(const QObject* key, std::chrono::milliseconds interval, Tick tick) {
    remove(key);
    m_entries.append(Entry{key, Clock::now() + interval, interval, std::move(tick)});
    schedule();
}

void ChartTicks::remove(const QObject* key) {
    m_entries.removeIf([key](const Entry& entry) { return entry.key == key; });
    schedule();
}

bool ChartTicks::has(const QObject* key) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [key](const Entry& entry) { return entry.key == key; });
}

void ChartTicks::fire() {
    const Clock::time_point now = Clock::now();
    QList<const QObject*> due;
    for (const Entry& entry : m_entries) {
        if (entry.due <= now + kTogether)
            due.append(entry.key);
    }
    QList<ChartGrab> grabs;
    for (const QObject* key : due) {
        // Looked up again: a tick may have removed or replaced a chart.
        auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                  [key](const Entry& entry) { return entry.key == key; });
        if (found == m_entries.end())
            continue;
        found->due += found->interval;
        if (found->due <= now) // late: the next tick an interval from now
            found->due = now + found->interval;
        const Tick tick = found->tick; // the tick may replace the entry
        if (std::optional<ChartGrab> grab = tick())
            grabs.append(std::move(*grab));
    }
    if (!grabs.isEmpty()) {
        ++m_passes;
        runScreenPass(std::move(grabs));
    }
    schedule();
}

void ChartTicks::schedule() {
    if (m_entries.isEmpty()) {
        m_timer.stop();
        return;
    }
    Clock::time_point next = m_entries.first().due;
    for (const Entry& entry : m_entries)
        next = std::min(next, entry.due);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(next - Clock::now(), Clock::duration(0)));
    m_timer.start(wait);
}
