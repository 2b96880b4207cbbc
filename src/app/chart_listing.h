#pragma once

#include <QString>

// The --list-charts text, read from the settings alone (nothing is started, no file written): a
// block for each chart that is run, the first chart first, e.g.
//   EURUSD_H1
//     captures: window "EURUSD,H1", the region 160x100 at 40,60 in it
//     every:    5 s
//     writes:   ~/Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_signal.txt
//               ~/Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_status.txt
//               …
// blocks apart by an empty line, then the line of each settings group whose chart is not run
// (ChartSet::disabledCharts()). Outside text (titles, display names, folders) is escaped to stay
// on its line (consoleEscaped()).
QString chartListingText();

// --list-charts: prints chartListingText() on standard output and returns 0.
int listCharts();
