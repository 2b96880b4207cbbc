#pragma once

#include <QString>

// A chart's failures to grab or encode on the console, once a spell: a line when one starts or
// its reason changes, and one when a frame comes again.
class GrabFailureLog {
public:
    // A tick's failure (line empty: none); framed: the tick brought a frame.
    void tell(const QString& line, bool framed);
    // A new run: no spell under way.
    void clear() { m_line.clear(); }
    // The chart the lines name.
    void setChartName(const QString& name) { m_chart = name; }

private:
    QString m_chart;
    QString m_line; // the spell's line under way; empty: none
};
