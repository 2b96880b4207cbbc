#pragma once

#include <QString>

// Diagnostics the window does not show go to standard output, one flushed line each.
// Safe to call from any thread; lines never interleave.
void consoleLine(const QString& line);

// From now on console lines go to standard error: for a run whose standard output is its result
// (--list-windows), which a script reads line by line.
void sendConsoleLinesToStandardError();

// The time a console line of news starts with, e.g. "2026-12-31 14:03:00".
QString consoleTime();

// text as a line about the chart named chart: "EURUSD_H1: text"; text itself when chart is empty
// (a part used on its own, without a chart).
QString chartText(const QString& chart, const QString& text);
