#pragma once

#include "bench_clock.h"

#include <QList>
#include <QSize>
#include <QString>
#include <optional>
#include <utility>

// What the benchmarks make of their timings, and how they print them: a line at a time, the last
// ones key=value, so that runs can be compared by script.

struct Stats {
    double medianMs = 0;
    double minMs = 0;
    double maxMs = 0;
    qsizetype runs = 0;
};

// The middle value, or the mean of the two middle ones; 0 for none.
double median(QList<double> values);
// Nothing for no values.
std::optional<Stats> summarize(QList<double> ms);

// One untimed warm-up run (first-touch allocations, caches, connections), then runs timed ones by
// the wall clock.
template <typename Work> std::optional<Stats> timeRuns(int runs, Work&& work) {
    work();
    QList<double> ms;
    ms.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const qint64 start = nowNs();
        work();
        ms.append(msSince(start));
    }
    return summarize(std::move(ms));
}

// One line to standard output, flushed at once: a long run shows its progress.
void print(const QString& line);
QString number(double value, int decimals = 3);
// "median … ms (min …, max …) over … runs", or "no figures".
QString describe(const std::optional<Stats>& stats);
QString sizeText(QSize size);

// numerator's median over denominator's; nothing when either is missing or the denominator is 0.
std::optional<double> ratio(const std::optional<Stats>& numerator,
                            const std::optional<Stats>& denominator);
std::optional<double> ratio(std::optional<double> numerator, std::optional<double> denominator);

// "key=value" with decimals, "key=n/a" when there is no value.
QString keyValue(const QString& key, std::optional<double> value, int decimals);
