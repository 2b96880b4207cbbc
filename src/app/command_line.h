#pragma once

#include <QString>
#include <QStringList>
#include <variant>

// How the program was asked to run.
struct LaunchOptions {
    bool start = false;       // press Start at once with the stored settings
    bool headless = false;    // no window; capture at once
    bool listWindows = false; // print the windows a region can be anchored to, and exit
    bool listCharts = false;  // print the charts of the settings, and exit
    int historyRows = 0;      // above 0: print the journal's last this many changes, and exit
    QString historyChart;     // with historyRows: only the changes of the chart of this name
};

// A command line that ends the program before it starts: the text for the console and the exit
// status (0 for --help and --version, 2 for a command line the program does not take).
struct LaunchExit {
    int status = 0;
    QString text;
    bool toError = false; // standard error rather than standard output
};

// Reads the arguments, the program's name first. Needs no application object, so the program
// can choose between a window and none before it creates one.
std::variant<LaunchOptions, LaunchExit> readCommandLine(const QStringList& arguments);

// How many changes --history prints when not told.
constexpr int kDefaultHistoryRows = 20;

// The --help text.
QString usageText();
