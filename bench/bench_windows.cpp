// Figures for window mode on X11, in one run: the grab of a 640x400 part of a window through X
// Composite (its own pixmap, named afresh for every grab) next to the screen grab of the same area,
// taken in turn so that both meet the machine's drift alike; and the CPU of the per-tick lookup
// window(id), and of a listing windows() with 20 windows mapped. A measuring tool: it prints
// figures and "target met/missed" lines, never fails on them.
//
// Needs an X server with a window manager: bench/run starts Xvfb and openbox
// (tests/support/window-manager-session) for it. It shows a chart window of its own, and 19 small
// ones for the listing, for as long as it runs.
#include "bench_stats.h"
#include "chart_picture.h"
#include "screen/window_source.h"
#include "screen/x11/x11_screen_source.h"
#include "x11_test_window.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The CPU milliseconds of this thread per call of work, over runs calls after a few left out.
template <typename Work> double cpuPerCall(int runs, Work&& work) {
    for (int i = 0; i < 10; ++i)
        work();
    const double start = threadCpuMs();
    for (int i = 0; i < runs; ++i)
        work();
    return (threadCpuMs() - start) / std::max(1, runs);
}

void target(const QString& what, std::optional<double> value, double atMost) {
    if (!value) {
        print(u"target not measured: %1"_s.arg(what));
        return;
    }
    print(u"%1: %2 is %3x (target <= %4x)"_s.arg(*value <= atMost ? u"target met"_s
                                                                  : u"target missed"_s,
                                                 what, number(*value, 2), number(atMost, 2)));
}

} // namespace

int main(int argc, char** argv) {
    nowNs(); // starts the clock every thread reads
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Window grab and lookup figures on X11."_s);
    parser.addHelpOption();
    const QCommandLineOption runsOption(u"runs"_s, u"Grabs of each kind (default 300)."_s, u"N"_s,
                                        u"300"_s);
    parser.addOption(runsOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    auto connected = X11ScreenSource::connect();
    if (auto* why = std::get_if<QString>(&connected)) {
        print(u"window figures: skipped, %1"_s.arg(*why));
        return 0;
    }
    X11ScreenSource& source = *std::get<std::unique_ptr<X11ScreenSource>>(connected);
    WindowSource& windows = *source.windowSource();
    const DisplayInfo display = std::get<QList<DisplayInfo>>(source.displays()).value(0);

    X11TestWindow::Options options;
    options.instanceName = u"terminal64.exe"_s;
    options.className = u"terminal64.exe"_s;
    options.title = u"EURUSD,H1"_s;
    options.position = QPoint(200, 150);
    options.picture = chartPicture(QSize(800, 500));
    const X11TestWindow chart(options);
    if (!chart.problem().isEmpty()) {
        print(u"window figures: skipped, %1"_s.arg(chart.problem()));
        return 0;
    }
    const WindowState state = windows.window(chart.id());
    if (!std::holds_alternative<WindowInfo>(state)) {
        print(u"window figures: skipped, the chart window is not shown"_s);
        return 0;
    }
    const WindowInfo info = std::get<WindowInfo>(state);
    print(u"window grab via %1, %2"_s.arg(source.usesSharedMemory() ? u"MIT-SHM"_s : u"GetImage"_s,
                                          windows.readsCoveredWindows()
                                              ? u"from the window's own pixmap (X Composite)"_s
                                              : u"from the screen (no X Composite)"_s));

    // The same 640x400 of the chart: in the window, and where it shows on the screen.
    const QRectF part(80, 50, 640, 400);
    const QRectF onScreen = part.translated(info.geometry.topLeft());
    const QSize size(640, 400);
    int failed = 0;
    const auto grabWindow = [&] {
        if (std::holds_alternative<ScreenError>(windows.grabWindow(info, part, size)))
            ++failed;
    };
    const auto grabScreen = [&] {
        if (std::holds_alternative<ScreenError>(source.grab(display, onScreen, size)))
            ++failed;
    };
    grabWindow();
    grabScreen();
    QList<double> windowMs, screenMs;
    for (int i = 0; i < runs; ++i) {
        // In turn, each first every other time.
        for (int turn = 0; turn < 2; ++turn) {
            const bool window = (turn == 0) == (i % 2 == 0);
            const qint64 start = nowNs();
            window ? grabWindow() : grabScreen();
            (window ? windowMs : screenMs).append(msSince(start));
        }
    }
    const std::optional<Stats> windowGrab = failed ? std::nullopt : summarize(windowMs);
    const std::optional<Stats> screenGrab = failed ? std::nullopt : summarize(screenMs);
    if (failed)
        print(u"%1 grabs failed; no grab figures"_s.arg(failed));
    print(u"640x400 window grab:               %1"_s.arg(describe(windowGrab)));
    print(u"640x400 screen grab, the same area: %1"_s.arg(describe(screenGrab)));
    const std::optional<double> grabRatio = ratio(windowGrab, screenGrab);

    // The per-tick lookup of the chosen window.
    bool lookupFailed = false;
    const double lookupCpu = cpuPerCall(2000, [&] {
        lookupFailed |= !std::holds_alternative<WindowInfo>(windows.window(chart.id()));
    });
    const std::optional<Stats> lookupWall = timeRuns(500, [&] { windows.window(chart.id()); });
    print(u"window(id): %1 ms CPU per lookup; %2%3"_s.arg(
        number(lookupCpu, 4), describe(lookupWall),
        lookupFailed ? u"; a lookup failed"_s : QString()));

    // The listing the picker shows, with 20 windows on the desk.
    std::vector<std::unique_ptr<X11TestWindow>> more;
    for (int i = 0; more.size() < 19 && i < 19; ++i) {
        X11TestWindow::Options small;
        small.title = u"window %1"_s.arg(i + 1);
        small.position = QPoint(40 + 60 * (i % 10), 500 + 80 * (i / 10));
        small.size = QSize(160, 100);
        more.push_back(std::make_unique<X11TestWindow>(small));
        if (!more.back()->problem().isEmpty()) {
            print(u"windows(): %1"_s.arg(more.back()->problem()));
            more.pop_back();
            break;
        }
    }
    qsizetype count = 0;
    const double listingCpu = cpuPerCall(200, [&] {
        const WindowList list = windows.windows();
        count = std::holds_alternative<QList<WindowInfo>>(list)
                    ? std::get<QList<WindowInfo>>(list).size()
                    : 0;
    });
    const std::optional<Stats> listingWall = timeRuns(100, [&] { windows.windows(); });
    print(u"windows() of %1 windows: %2 ms CPU per listing; %3"_s.arg(count).arg(
        number(listingCpu, 4), describe(listingWall)));

    print(QString());
    target(u"window grab through Composite vs screen grab of the same 640x400"_s, grabRatio, 1.5);

    print(QString());
    print(keyValue(u"window_grab_ms_640"_s,
                   windowGrab ? std::optional(windowGrab->medianMs) : std::nullopt, 3));
    print(keyValue(u"screen_grab_ms_640"_s,
                   screenGrab ? std::optional(screenGrab->medianMs) : std::nullopt, 3));
    print(keyValue(u"window_grab_vs_screen_grab_640"_s, grabRatio, 2));
    print(
        keyValue(u"window_lookup_ms"_s, lookupFailed ? std::nullopt : std::optional(lookupCpu), 4));
    print(keyValue(u"windows_lookup_ms_%1"_s.arg(count),
                   count ? std::optional(listingCpu) : std::nullopt, 4));
    return 0;
}
