#pragma once

#include "capture/screen_pass.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

// The one clock of every chart's ticks: each chart ticks at its own interval, and the ticks of
// different charts that fall within kTogether of each other are one screen pass (one job on the
// screen thread grabbing each of them), not a job each. A tick whose chart has nothing to grab
// (stopped, its grab still running, too many cycles out) is dropped, not queued; a tick that comes
// late (the thread was busy) is not made up for.
//
// Lives on the GUI thread.
class ChartTicks : public QObject {
    Q_OBJECT

public:
    // Ticks due this close after the one that fires go with it.
    static constexpr std::chrono::milliseconds kTogether{4};
    // A chart's tick: its part of the pass, or none.
    using Tick = std::function<std::optional<ChartGrab>()>;

    // The program's one clock.
    static ChartTicks& shared();

    // key ticks every interval from now on (its first tick an interval from now), replacing what
    // it had.
    void add(const QObject* key, std::chrono::milliseconds interval, Tick tick);
    void remove(const QObject* key);
    bool has(const QObject* key) const;
    // Screen passes queued so far (each grabbing one chart or several).
    qint64 passes() const { return m_passes; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        const QObject* key;
        Clock::time_point due;
        std::chrono::milliseconds interval;
        Tick tick;
    };

    ChartTicks();
    void fire();
    void schedule();

    QList<Entry> m_entries; // in the order the charts began to tick
    QTimer m_timer{this};
    qint64 m_passes = 0;
};
