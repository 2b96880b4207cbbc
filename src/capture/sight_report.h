#pragma once

#include "capture/window_watch.h"

#include <QString>

// What a chart's panel and console are told of its sight: the sight as the last tick saw it,
// whether it kept that tick from sending, and the message that says so; the console hears once
// when an episode starts and once when it ends.
class SightReport {
public:
    const Sight& sight() const { return m_sight; }
    bool blocks() const { return m_blocks; }
    // Empty while the picture is the chart.
    const QString& message() const { return m_message; }

    // A tick's sight; blocks: it sent nothing for it (a chosen window that shows no chart always
    // blocks). announce: the capture runs, so an episode that starts or ends is a console line.
    // Returns whether what is shown changed.
    bool take(const Sight& sight, bool blocks, bool announce);
    // The chart the console lines name.
    void setChartName(const QString& name) { m_chart = name; }

private:
    QString m_chart;
    Sight m_sight;
    bool m_blocks = false;
    QString m_message;
};
