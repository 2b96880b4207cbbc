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
