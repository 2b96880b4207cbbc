/*
 * Turns the program's arguments into either the options to run with or a text and status to end
 * with. readCommandLine() parses first, then checks the arguments in a fixed order, and the first
 * problem found is the one reported, followed by the text of usageText(). Nothing is printed and
 * the program is not ended here: the caller does both from the returned variant. LaunchOptions is
 * returned only after every check has passed.
 */
#include "app/command_line.h"

#include "core/chart_name.h"
#include "core/version.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

// The default of 20 is typed into the text, so it has to be changed together with
// kDefaultHistoryRows.
QString usageText() {
    return uR"(Usage: sovra-capture [--start | --headless | --list-windows | --list-charts]
  or:  sovra-capture --history [N] [--chart NAME]

Grabs a rectangle of the screen for each chart on a timer, uploads it to the analysis server and
writes the signal it answers into the MT5 terminal's signal file of that chart.

Options:
  --start           open the window and press Start with the stored settings
  --headless        run without a window: capture every chart at once and print each change of
                    signal, a line a change starting with the chart's name
  --list-windows    print the windows a region can be anchored to, the frontmost first, and
                    exit: a line a window, its id, class and title, and (minimised) where it is
  --list-charts     print the charts of the settings and exit: for each its name, what it
                    captures, how often, and the signal and status files it writes; then a
                    line for each chart whose settings cannot be used
  --history [N]     print the last N changes of signal in the journal (default 20), the newest
                    first: a line a change, its local time, word, rule and HTTP status, with
                    an indented "outage" line for each spell without a fresh signal, and exit
  --chart NAME      with --history: only the changes of the chart named NAME
  --version         print the version and exit
  -h, --help        print this help and exit

Only one copy runs per user session: a second start asks the first to show its window and exits
(--list-windows, --list-charts and --history run beside it).
SIGTERM, SIGINT and SIGHUP end a run after its signal files are written whole.
)"_s;
}

// Help and version are plain options here, and parse() is used rather than process(), which needs
// an application object and ends the program by itself on an error.
std::variant<LaunchOptions, LaunchExit> readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(u"version"_s);
    const QCommandLineOption start(u"start"_s);
    const QCommandLineOption headless(u"headless"_s);
    const QCommandLineOption listWindows(u"list-windows"_s);
    const QCommandLineOption history(u"history"_s);
    // The value name makes this the one option that takes a value. The number after --history is
    // not a value of that option but arrives as a positional argument, which is what makes it
    // optional.
    const QCommandLineOption chart(u"chart"_s, QString(), u"name"_s);
    const QCommandLineOption listCharts(u"list-charts"_s);
    parser.addOptions({help, version, start, headless, listWindows, history, chart, listCharts});

    const auto misuse = [](const QString& problem) {
        return LaunchExit{2, u"sovra-capture: %1\n\n"_s.arg(problem) + usageText(), true};
    };
    // Catches what the parser itself refuses, such as an unknown option or --chart as the last
    // argument with no name after it.
    if (!parser.parse(arguments))
        return misuse(parser.errorText());
    QStringList positional = parser.positionalArguments();
    int historyRows = 0;
    if (parser.isSet(history)) {
        historyRows = kDefaultHistoryRows;
        if (!positional.isEmpty()) {
            bool number = false;
            // The number is taken off the list, so whatever is left is unexpected: "--history 5 6"
            // passes the 5 here and is refused below for the 6.
            historyRows = positional.takeFirst().toInt(&number);
            // Text that is no number and a number too large for an int both leave the flag false;
            // "0" and "-3" written as a number fail on the range. The message asks the parser
            // again, as the argument is already gone from the local list.
            if (!number || historyRows <= 0)
                return misuse(u"--history takes a number of changes above 0, not \"%1\""_s.arg(
                    parser.positionalArguments().first()));
        }
    }
    // Without --history no positional argument is taken at all, so a lone "5" ends here.
    if (!positional.isEmpty())
        return misuse(u"unexpected argument \"%1\""_s.arg(positional.first()));
    // Help and version come before the checks on combinations, so "--help --list-windows --start"
    // still prints the help. They come after the positional check: "--help 5" is a misuse. With
    // both given, help wins.
    if (parser.isSet(help))
        return LaunchExit{0, usageText(), false};
    if (parser.isSet(version))
        return LaunchExit{0, u"sovra-capture %1\n"_s.arg(QLatin1StringView(kVersion)), false};
    if (parser.isSet(listWindows) && (parser.isSet(start) || parser.isSet(headless)))
        return misuse(u"--list-windows only lists, so it takes no --start or --headless"_s);
    // Each of these checks names only the modes tested before it, so every clashing pair is
    // covered once. A new mode that prints and exits needs a check against all the earlier ones.
    if (parser.isSet(history) &&
        (parser.isSet(start) || parser.isSet(headless) || parser.isSet(listWindows)))
        return misuse(u"--history only prints, so it takes no --start, --headless or "
                      u"--list-windows"_s);
    if (parser.isSet(listCharts) && (parser.isSet(start) || parser.isSet(headless) ||
                                     parser.isSet(listWindows) || parser.isSet(history)))
        return misuse(u"--list-charts only lists, so it takes no --start, --headless, "
                      u"--list-windows or --history"_s);
    QString historyChart;
    if (parser.isSet(chart)) {
        if (!parser.isSet(history))
            return misuse(u"--chart names the chart whose changes --history prints, so it "
                          u"needs --history"_s);
        // A repeated option keeps all its values, so "--chart A --chart B" gives two names and is
        // refused rather than one being dropped silently.
        const QStringList names = parser.values(chart);
        if (names.size() > 1)
            return misuse(u"--chart names one chart, not %1"_s.arg(names.size()));
        historyChart = names.first();
        // "--history --chart --headless": the parser took the next option for the name.
        for (const QCommandLineOption& option :
             {help, version, start, headless, listWindows, history, chart, listCharts}) {
            // Option names are held without dashes, so both spellings are compared: for help that
            // is "--h", "-h", "--help" and "-help". An option swallowed as the name does not count
            // as set, so the checks above could not have noticed it.
            for (const QString& name : option.names())
                if (historyChart == u"--"_s + name || historyChart == u"-"_s + name)
                    return misuse(
                        u"--chart needs a chart's name after it, not the option \"%1\""_s.arg(
                            historyChart));
        }
        // Outside text: shown only once it is known to be a name, which is plain and short.
        if (const QString problem = chartNameProblem(historyChart); !problem.isEmpty())
            return misuse(u"--chart takes a chart's name (see --list-charts): "_s + problem);
    }
    // From here the options agree with each other: historyRows is above 0 exactly when --history
    // was given, and historyChart is filled only together with it.
    LaunchOptions options;
    options.start = parser.isSet(start);
    options.headless = parser.isSet(headless);
    options.listWindows = parser.isSet(listWindows);
    options.listCharts = parser.isSet(listCharts);
    options.historyRows = historyRows;
    options.historyChart = historyChart;
    return options;
}
