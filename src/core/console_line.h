#pragma once

#include <QString>

// Diagnostics the window does not show go to standard output, one flushed line each.
// Safe to call from any thread; lines never interleave.
void consoleLine(const QString& line);
