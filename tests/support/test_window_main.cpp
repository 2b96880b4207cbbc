// sovra-test-window: one test window (tests/support/x11_test_window.h) as a program of its own, for
// suites that need a window of another process to pick, capture and lose. Prints the window's id
// ("0x…") on a line of its own once the window manager shows it, then takes commands, one a line,
// on standard input, answering each with "ok" or "failed: why":
//   move X,Y | resize WxH | picture NAME | title TEXT | raise | iconify | restore | withdraw
// At the end of its input it stays until killed, or until the X server goes away.
#include "capture_pictures.h"
#include "chart_picture.h"
#include "x11_test_window.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QRegularExpression>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// unique, chart, halves (green | blue), or any colour name Qt knows for one of that colour.
std::optional<QImage> pictureNamed(const QString& name, QSize size) {
    // Names are compared exactly, before any colour lookup. In halves green is Qt::green, 00ff00,
    // while the colour name green is the darker 008000, so the two do not match pixel for pixel.
    if (name == u"unique"_s)
        return pictures::unique(size);
    if (name == u"chart"_s)
        return chartPicture(size);
    if (name == u"halves"_s)
        return pictures::halves(size, Qt::green, Qt::blue);
    // Takes what QColor reads, so #rrggbb works besides the names. Anything else gives an invalid
    // colour and so no picture, which callers report as an unknown name.
    const QColor colour = QColor::fromString(name);
    if (colour.isValid())
        return pictures::solid(size, colour);
    return std::nullopt;
}

// "320x200" gives 320 by 200. A side of 0 is refused, and so is one too large for an int, because
// toInt then returns 0.
std::optional<QSize> sizeFrom(const QString& text) {
    const auto match = QRegularExpression(u"^(\\d+)x(\\d+)$"_s).match(text.trimmed());
    if (!match.hasMatch() || match.captured(1).toInt() < 1 || match.captured(2).toInt() < 1)
        return std::nullopt;
    return QSize(match.captured(1).toInt(), match.captured(2).toInt());
}

// Either number may be negative, for a window partly off the screen: "-5,20" gives the point
// -5,20. Spaces around the pair are dropped, but none may stand inside it.
std::optional<QPoint> pointFrom(const QString& text) {
    const auto match = QRegularExpression(u"^(-?\\d+),(-?\\d+)$"_s).match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
}

// Flushed line by line: standard output to a pipe is buffered in blocks, and a suite waiting for
// the answer before it sends its next command would wait for ever.
void answer(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // The pictures are drawn in memory: no second connection to the display is needed for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Taken before QGuiApplication, which keeps --title for itself.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Shows one test window on the X display."_s);
    parser.addHelpOption();
    const QCommandLineOption display(u"display"_s, u"X display (default: DISPLAY)."_s, u"NAME"_s);
    const QCommandLineOption instance(u"instance"_s, u"WM_CLASS instance name."_s, u"NAME"_s,
                                      u"sovra-test-window"_s);
    const QCommandLineOption windowClass(u"class"_s, u"WM_CLASS class name."_s, u"NAME"_s,
                                         u"SovraTestWindow"_s);
    const QCommandLineOption title(u"title"_s, u"The window's title."_s, u"TEXT"_s,
                                   u"Test window"_s);
    const QCommandLineOption size(u"size"_s, u"Size of its contents."_s, u"WxH"_s, u"320x200"_s);
    const QCommandLineOption position(u"pos"_s, u"Position of its contents."_s, u"X,Y"_s,
                                      u"100,100"_s);
    const QCommandLineOption picture(u"picture"_s, u"unique, chart, halves or a colour name."_s,
                                     u"NAME"_s, u"unique"_s);
    const QCommandLineOption noPid(u"no-pid"_s, u"Set no _NET_WM_PID."_s);
    const QCommandLineOption bare(u"no-window-manager"_s,
                                  u"Wait for no window manager: a bare X server's window."_s);
    const QCommandLineOption inside(u"inside"_s,
                                    u"A child of this window (as in a Wine desktop)."_s, u"ID"_s);
    parser.addOptions(
        {display, instance, windowClass, title, size, position, picture, noPid, bare, inside});
    // Reads the copy made above, not what QGuiApplication left in argv. For --help or an unknown
    // option it ends the program here, before any window exists.
    parser.process(arguments);

    // Exit codes: 2 for arguments that cannot be used, 1 when the window could not be shown, 0
    // once the X server has gone.
    const std::optional<QSize> windowSize = sizeFrom(parser.value(size));
    const std::optional<QPoint> at = pointFrom(parser.value(position));
    if (!windowSize || !at) {
        std::fprintf(stderr, "sovra-test-window: --size takes WxH and --pos X,Y\n");
        return 2;
    }
    // Kept after start-up as the name of the picture now shown, since a resize has to draw the
    // same picture again at another size.
    QString pictureName = parser.value(picture);
    const std::optional<QImage> shown = pictureNamed(pictureName, *windowSize);
    if (!shown) {
        std::fprintf(stderr, "sovra-test-window: no picture named %s\n", qPrintable(pictureName));
        return 2;
    }
    X11TestWindow::Options options;
    options.display = parser.value(display);
    options.instanceName = parser.value(instance);
    options.className = parser.value(windowClass);
    options.title = parser.value(title);
    options.position = *at;
    options.picture = *shown;
    if (!parser.isSet(noPid))
        options.pid = qint64(getpid());
    options.windowManager = !parser.isSet(bare);
    if (parser.isSet(inside)) {
        bool number = false;
        // Base 0 reads the prefix: 0x1a and 26 name the same window. An id printed by another run
        // of this program can thus be passed on as it is.
        options.parent = parser.value(inside).toUInt(&number, 0);
        if (!number) {
            std::fprintf(stderr, "sovra-test-window: --inside takes a window id\n");
            return 2;
        }
    }
    // The constructor waits until the window is shown or has failed, so problem() is final here
    // and the id printed below belongs to a window that is already up.
    X11TestWindow window(options);
    if (!window.problem().isEmpty()) {
        std::fprintf(stderr, "sovra-test-window: %s\n", qPrintable(window.problem()));
        return 1;
    }
    answer(u"0x%1"_s.arg(window.id(), 0, 16));

    std::string line;
    // One answer for each line that is not blank, in the order of the commands. The next line is
    // read after the current change has been waited for.
    while (std::getline(std::cin, line)) {
        const QString command = QString::fromStdString(line).trimmed();
        // The verb ends at the first space and rest keeps all after it, further spaces included:
        // "title Two words" gives the verb title and the text "Two words".
        const QString verb = command.section(u' ', 0, 0);
        const QString rest = command.section(u' ', 1);
        // Two kinds of failure: why is filled when the command itself is at fault; when it stays
        // empty and done is false, the reason is the window's own problem().
        bool done = false;
        QString why;
        if (verb == u"move"_s) {
            const std::optional<QPoint> to = pointFrom(rest);
            done = to && window.move(*to);
            why = to ? QString() : u"move takes X,Y"_s;
        } else if (verb == u"resize"_s) {
            const std::optional<QSize> to = sizeFrom(rest);
            // The current picture is drawn afresh at the new size rather than scaled, so its
            // pixels stay those the suite can compute for that size.
            const std::optional<QImage> resized =
                to ? pictureNamed(pictureName, *to) : std::nullopt;
            done = resized && window.resize(*resized);
            why = to ? QString() : u"resize takes WxH"_s;
        } else if (verb == u"picture"_s) {
            // Drawn at the size the window has now, since setPicture refuses a picture of another
            // size.
            const std::optional<QImage> next = pictureNamed(rest, window.geometry().size());
            // The name changes only after success: after a refused picture, a later resize still
            // draws the one that is on show.
            done = next && window.setPicture(*next);
            if (done)
                pictureName = rest;
            why = next ? QString() : u"no picture named %1"_s.arg(rest);
        } else if (verb == u"title"_s) {
            done = window.setTitle(rest);
        } else if (verb == u"raise"_s) {
            done = window.raise();
        } else if (verb == u"iconify"_s) {
            done = window.iconify();
        } else if (verb == u"restore"_s) {
            done = window.restore();
        } else if (verb == u"withdraw"_s) {
            done = window.withdraw();
        } else if (!command.isEmpty()) {
            why = u"unknown command %1"_s.arg(verb);
        } else {
            // A blank line gets no answer at all, so a suite must not wait for one.
            continue;
        }
        // The window keeps its first problem, so once a change has failed there, later failures
        // without a reason of their own repeat that first text.
        answer(done ? u"ok"_s : u"failed: %1"_s.arg(why.isEmpty() ? window.problem() : why));
    }
    // Standard input has ended, but leaving main would close the connection and take the window
    // away, so it blocks here until the display goes.
    window.waitUntilDisconnected();
    return 0;
}
