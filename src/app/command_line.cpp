#include "app/command_line.h"

#include "core/version.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

QString usageText() {
    return uR"(Usage: sovra-capture [--start | --headless | --list-windows]

Grabs a rectangle of the screen on a timer, uploads it to the analysis server and writes the
signal it answers into the MT5 terminal's signal file.

Options:
  --start           open the window and press Start with the stored settings
  --headless        run without a window: capture at once and print each change of signal
  --list-windows    print the windows a region can be anchored to, the frontmost first, and
                    exit: a line a window, its id, class and title, and (minimised) where it is
  --version         print the version and exit
  -h, --help        print this help and exit

Only one copy runs per user session: a second start asks the first to show its window and exits
(--list-windows runs beside it).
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
    parser.addOptions({help, version, start, headless, listWindows});

    const auto misuse = [](const QString& problem) {
        return LaunchExit{2, u"sovra-capture: %1\n\n"_s.arg(problem) + usageText(), true};
    };
    if (!parser.parse(arguments))
        return misuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return misuse(u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().first()));
    if (parser.isSet(help))
        return LaunchExit{0, usageText(), false};
    if (parser.isSet(version))
        return LaunchExit{0, u"sovra-capture %1\n"_s.arg(QLatin1StringView(kVersion)), false};
    if (parser.isSet(listWindows) && (parser.isSet(start) || parser.isSet(headless)))
        return misuse(u"--list-windows only lists, so it takes no --start or --headless"_s);
    return LaunchOptions{parser.isSet(start), parser.isSet(headless), parser.isSet(listWindows)};
}
