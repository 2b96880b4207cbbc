#pragma once

#include <QString>
#include <QStringList>

// A chart's name, which the terminal's side builds its file names from (sovra_signal_<NAME>.txt):
// SYMBOL_PERIOD by convention, e.g. EURUSD_H1.

inline constexpr int kMaxChartNameLength = 64;
// How many charts one run relays at most.
inline constexpr int kMaxCharts = 16;

// Why name cannot name a chart among taken (the other charts' names), or empty when it can: only
// the letters A-Z and a-z, digits, '.', '_' and '-', 1 to 64 of them, not "." or "..", and no other
// chart of the same name in any case. A name that passes is safe as part of a file name.
QString chartNameProblem(const QString& name, const QStringList& taken = {});

// The name proposed for a chart picked in a window titled title: the bracketed part of a
// terminal's chart title ("Terminal - [EURUSD,H1]" gives "EURUSD_H1"), else the title's own
// text; each character a name may not hold becomes '_' ("[US30.cash+,M5]" gives
// "US30.cash__M5", as an Expert Advisor builds it from _Symbol and the period). Made unique among
// taken by a number ("EURUSD_H1-2"); "CHART" when the title holds no letter or digit.
QString proposedChartName(const QString& windowTitle, const QStringList& taken = {});
