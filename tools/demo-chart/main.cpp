// sovra-demo-chart: a chart window for the demo and the suites to anchor a region to, standing in
// for a trading terminal: titled "EURUSD,H1" (or as --title says), WM_CLASS "sovra-demo-chart",
// its contents trading on every second.
#include "chart_view.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QRegularExpression>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// "A,B" (or "AxB") as two whole numbers.
std::optional<QPoint> readPair(const QString& text, QChar separator) {
    const QRegularExpression pair(uR"(^\s*(-?\d{1,5})\s*%1\s*(-?\d{1,5})\s*$)"_s.arg(separator));
    const QRegularExpressionMatch match = pair.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
}

int misuse(const QString& problem, const QCommandLineParser& parser) {
    std::fprintf(stderr, "sovra-demo-chart: %s\n\n%s", qUtf8Printable(problem),
                 qUtf8Printable(parser.helpText()));
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    // Taken before QApplication, which would keep --title for itself.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QApplication app(argc, argv);
    // Before the first window: Qt names the window's WM_CLASS after the application.
    QApplication::setApplicationName(u"sovra-demo-chart"_s);
    QGuiApplication::setDesktopFileName(u"sovra-demo-chart"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"A price chart window titled \"EURUSD,H1\" that moves every second."_s);
    parser.addHelpOption();
    const QCommandLineOption position(
        u"pos"_s,
        u"Top-left corner of the window, moved back onto the screen where it would "
        u"stick out."_s,
        u"X,Y"_s);
    const QCommandLineOption size(u"size"_s, u"Size of the window's contents (default 680x440)."_s,
                                  u"WxH"_s, u"680x440"_s);
    const QCommandLineOption title(u"title"_s, u"The window's title (default EURUSD,H1)."_s,
                                   u"TEXT"_s, u"EURUSD,H1"_s);
    parser.addOptions({position, size, title});
    if (!parser.parse(arguments))
        return misuse(parser.errorText(), parser);
    if (parser.isSet(u"help"_s)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return misuse(u"unexpected argument \"%1\""_s.arg(parser.positionalArguments().first()),
                      parser);
    const std::optional<QPoint> contents = readPair(parser.value(size), u'x');
    if (!contents || contents->x() < 100 || contents->y() < 100 || contents->x() > 8000 ||
        contents->y() > 8000)
        return misuse(u"--size takes WIDTHxHEIGHT, each from 100 to 8000, not \"%1\""_s.arg(
                          parser.value(size)),
                      parser);
    std::optional<QPoint> corner;
    if (parser.isSet(position)) {
        corner = readPair(parser.value(position), u',');
        if (!corner)
            return misuse(u"--pos takes X,Y, not \"%1\""_s.arg(parser.value(position)), parser);
    }

    ChartView chart;
    chart.setWindowTitle(parser.value(title));
    chart.resize(contents->x(), contents->y());
    if (corner) {
        // A demo on a small screen still shows the whole chart, if not quite where asked.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const int x =
            std::max(screen.left(), std::min(corner->x(), screen.right() + 1 - chart.width()));
        const int y =
            std::max(screen.top(), std::min(corner->y(), screen.bottom() + 1 - chart.height()));
        chart.move(x, y);
    }
    chart.show();
    return app.exec();
}
