#include "app/command_line.h"

#include "core/version.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

QString usageText() {
    return uR"(Usage: sovra-capture [--start | --headless | --list-windows | --history [N]]

Grabs a rectangle of the screen on a timer, uploads it to the analysis server and writes the
signal it answers into the MT5 terminal's signal file.

Options:
  --start           open the window and press Start with the stored settings
  --headless        run without a window: capture at once and print each change of signal
  --list-windows    print the windows a region can be anchored to, the frontmost first, and
                    exit: a line a window, its id, class and title, and (minimised) where it is
  --history [N]     print the last N changes of signal in the journal (default 20), the newest
                    first: a line a change, its local time, word, rule and HTTP status, with
                    an indented "outage" line for each spell without a fresh signal, and exit
  --version         print the version and exit
  -h, --help        print this help and exit

Only one copy runs per user session: a second start asks the first to show its window and exits
(--list-windows and --history run beside it).
SIGTERM, SIGINT and SIGHUP end a run after its signal file is written whole.
)"_s;
}

std::variant<LaunchOptions, LaunchExit> readCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(u"version"_s);
    const QCommandLineOption start(u"start"_s);
    const QCommandLineOption headless(u"headless"_s);
    const QCommandLineOption listWindows(u"list-windows"_s);
    const QCommandLineOption history(u"history"_s);
    parser.addOptions({help, version, start, headless, listWindows, history});

    const auto misuse = [](const QString& problem) {
        return LaunchExit{2, u"sovra-capture: %1\n\n"_s.arg(problem) + usageText(), true};
    };
    if (!parser.parse(arguments))
        return misuse(parser.errorText());
    QStringList positional = parser.positionalArguments();
    int historyRows = 0;
    if (parser.isSet(history)) {
        historyRows = kDefaultHistoryRows;
        if (!positional.isEmpty()) {
            bool number = false;
            historyRows = positional.takeFirst().toInt(&number);
            if (!number || historyRows <= 0)
                return misuse(u"--history takes a number of changes above 0, not \"%1\""_s.arg(
                    parser.positionalArguments().first()));
        }
    }
    if (!positional.isEmpty())
        return misuse(u"unexpected argument \"%1\""_s.arg(positional.first()));
    if (parser.isSet(help))
        return LaunchExit{0, usageText(), false};
    if (parser.isSet(version))
        return LaunchExit{0, u"sovra-capture %1\n"_s.arg(QLatin1StringView(kVersion)), false};
    if (parser.isSet(listWindows) && (parser.isSet(start) || parser.isSet(headless)))
        return misuse(u"--list-windows only lists, so it takes no --start or --headless"_s);
    if (parser.isSet(history) &&
        (parser.isSet(start) || parser.isSet(headless) || parser.isSet(listWindows)))
        return misuse(u"--history only prints, so it takes no --start, --headless or "
                      u"--list-windows"_s);
    return LaunchOptions{parser.isSet(start), parser.isSet(headless), parser.isSet(listWindows),
                         historyRows};
}
