// The program's engine as it runs for a trader, measured from /proc: every chart a CaptureSession
// of one ChartSet (grab, encode, upload, signal and status files, the journal), against the local
// analysis server on a thread of its own whose CPU is left out.
//
// Every chart's region is a whole window of its own (640x400, a busy chart), read through X
// Composite as a region anchored in a terminal's window is.
// - A busy chart that does not change, the server answering the same word every time, at 10
//   frames a second: the program's CPU per frame; and at one frame a second: its CPU per second.
//   This is the load of a quiet market: the frame's PNG reused, the signal file's word the same.
// - 8 charts on 8 windows whose pictures change at every frame (each encoded afresh), one frame a
//   second each, against 1 such chart: how the CPU grows with the charts.
// CPU is read from /proc (every thread's schedstat, in nanoseconds), the server's thread left out.
//
// Needs an X display (bench/run starts Xvfb; no window manager is needed). A measuring tool: it
// prints figures, never fails on them.
#include "bench_clock.h"
#include "bench_stats.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "chart_picture.h"
#include "core/release_memory.h"
#include "local_server_thread.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "settings/window_identity.h"
#include "x11_test_window.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr QSize kChartSize(640, 400);
constexpr int kMostCharts = 8;

// Where chart i's region lies: a 4x2 grid of 640x400 regions from the screen's top-left.
QPoint chartCorner(int i) {
    return QPoint((i % 4) * kChartSize.width(), (i / 4) * kChartSize.height());
}

// A task's time on the CPU from its /proc schedstat (nanoseconds), in ms; 0 when unreadable.
double schedstatMs(const QString& path) {
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return stat.readAll().split(' ').value(0).toDouble() / 1e6;
}

double threadProcCpuMs() {
    return schedstatMs(u"/proc/thread-self/schedstat"_s);
}

// Every thread of this process.
double processProcCpuMs() {
    double all = 0;
    for (const QString& task :
         QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        all += schedstatMs(u"/proc/self/task/%1/schedstat"_s.arg(task));
    return all;
}

// CPU time of every thread of this process from /proc, in ms, summed by thread name.
QMap<QString, double> threadsCpuMs() {
    QMap<QString, double> byName;
    for (const QString& task :
         QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/self/task/%1/stat"_s.arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype end = line.lastIndexOf(')');
        if (open < 0 || end < 0)
            continue;
        byName[QString::fromUtf8(line.mid(open + 1, end - open - 1))] +=
            schedstatMs(u"/proc/self/task/%1/schedstat"_s.arg(task));
    }
    return byName;
}

QString threadsText(const QMap<QString, double>& before, const QMap<QString, double>& after) {
    QStringList parts;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const double spent = it.value() - before.value(it.key());
        if (spent > 0)
            parts.append(u"%1 %2"_s.arg(it.key(), number(spent, 1)));
    }
    return parts.join(u", "_s);
}

// The real X11 windows; with changing, each grab differs from the one before in a pixel, so
// that every frame is encoded as after a price tick.
class BenchWindows : public WindowSource {
public:
    BenchWindows(WindowSource& inner, bool changing) : m_inner(inner), m_changing(changing) {}

    WindowList windows() override { return m_inner.windows(); }
    WindowState window(quint32 id) override { return m_inner.window(id); }
    WindowGrab grabWindow(const WindowInfo& window, const QRectF& rect, QSize pixelSize) override {
        WindowGrab grabbed = m_inner.grabWindow(window, rect, pixelSize);
        if (auto* image = std::get_if<QImage>(&grabbed); image && m_changing)
            image->setPixel(0, 0, image->pixel(0, 0) ^ QRgb(++m_grabs & 1));
        return grabbed;
    }
    bool hasDrawnItself(const WindowInfo& window) override {
        return m_inner.hasDrawnItself(window);
    }
    bool readsCoveredWindows() const override { return m_inner.readsCoveredWindows(); }
    QString displayName() const override { return m_inner.displayName(); }

private:
    WindowSource& m_inner;
    bool m_changing;
    int m_grabs = 0; // screen thread only
};

// The real X11 source, its windows as BenchWindows.
class BenchSource : public ScreenSource {
public:
    BenchSource(std::shared_ptr<ScreenSource> inner, bool changing)
        : m_inner(std::move(inner)), m_changing(changing) {
        if (WindowSource* windows = m_inner->windowSource())
            m_windows.emplace(*windows, changing);
    }

    DisplayList displays() override { return m_inner->displays(); }
    DisplayList probe() override { return m_inner->probe(); }
    GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) override {
        GrabResult grabbed = m_inner->grab(display, rect, pixelSize);
        if (auto* image = std::get_if<QImage>(&grabbed); image && m_changing) {
            QMutexLocker lock(&m_mutex);
            const int flip = ++m_grabs;
            image->setPixel(0, 0, image->pixel(0, 0) ^ QRgb(flip & 1));
        }
        return grabbed;
    }
    bool measuresInPoints() const override { return m_inner->measuresInPoints(); }
    std::optional<ScreenError> unavailable() const override { return m_inner->unavailable(); }
    WindowSource* windowSource() override { return m_windows ? &*m_windows : nullptr; }
    void releaseUnusedMemory() override { m_inner->releaseUnusedMemory(); }

private:
    std::shared_ptr<ScreenSource> m_inner;
    bool m_changing;
    QMutex m_mutex;
    int m_grabs = 0;
    std::optional<BenchWindows> m_windows;
};

QString chartTitle(int i) {
    return u"12345678 - Bench: Demo Account - [CHART%1,H1]"_s.arg(i + 1);
}

// Chart i's region: the whole of window i.
void placeRegion(Config& config, const QList<WindowIdentity>& windows, int i, double intervalSec) {
    config.setRegionX(0);
    config.setRegionY(0);
    config.setRegionW(kChartSize.width());
    config.setRegionH(kChartSize.height());
    config.setRegionWindow(windowIdentityText(windows[i]));
    config.setIntervalSec(intervalSec);
}

struct RunFigures {
    double cpuMs = 0;   // the program's, the server's thread left out
    qint64 replies = 0; // every chart's, counted while measured
    double seconds = 0;
};

qint64 replies(const ChartSet& charts) {
    qint64 all = 0;
    for (const CaptureSession* chart : charts.charts())
        all += chart->capture().screenshotCount();
    return all;
}

// charts charts at intervalSec on source for seconds, after a second of warming up.
RunFigures runCharts(std::shared_ptr<ScreenSource> source, const QList<WindowIdentity>& windows,
                     LocalServerThread& server, int charts, double intervalSec, int seconds) {
    ChartSet set(source, backendScreenLister(source));
    Config& shared = set.config();
    shared.setServerURL(server.url().toString());
    shared.setAccountID(u"bench-account"_s);
    shared.setApiKey(u"bench-key"_s);
    placeRegion(shared, windows, 0, intervalSec);
    for (int i = 1; i < charts; ++i) {
        const auto added = set.addChart(u"CHART%1"_s.arg(i + 1), [&](Config& own) {
            placeRegion(own, windows, i, intervalSec);
        });
        if (const auto* why = std::get_if<QString>(&added))
            print(u"chart %1 not added: %2"_s.arg(i + 1).arg(*why));
    }
    set.start();
    waitOnEvents(1500ms);

    double serverStart = 0;
    server.run([&](LocalAnalysisServer&) { serverStart = threadProcCpuMs(); });
    const qint64 repliesStart = replies(set);
    const double start = processProcCpuMs();
    const qint64 startNs = nowNs();
    const QMap<QString, double> threadsBefore = threadsCpuMs();
    waitOnEvents(std::chrono::seconds(seconds));
    const QString threads = threadsText(threadsBefore, threadsCpuMs());
    RunFigures figures;
    figures.cpuMs = processProcCpuMs() - start;
    figures.seconds = msSince(startNs) / 1000.0;
    figures.replies = replies(set) - repliesStart;
    double serverMs = 0;
    server.run([&](LocalAnalysisServer&) { serverMs = threadProcCpuMs() - serverStart; });
    figures.cpuMs -= serverMs;
    print(u"  ms CPU by thread (the server's included): "_s + threads);
    set.stop();
    waitOnEvents(500ms);
    for (const CaptureSession* chart : set.charts()) {
        if (!chart->capture().errorMessage().isEmpty())
            print(u"  %1: %2"_s.arg(chart->chartName(), chart->capture().errorMessage()));
    }
    set.finish();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    returnLargeBlocksToTheSystem(); // as the program does
    nowNs();
    QTemporaryDir profile;
    if (!profile.isValid())
        return 2;
    // Settings, journal, signal and status files in a throw-away home; no credential store.
    for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(variable, profile.filePath(QString::fromLatin1(variable)).toLocal8Bit());
    qputenv("HOME", profile.path().toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sovra-bench-bus");

    QGuiApplication app(argc, argv);
    Config::setApplicationIdentity();
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption(
        u"seconds"_s, u"Seconds each run is measured (default 12)."_s, u"N"_s, u"12"_s);
    parser.addOption(secondsOption);
    parser.process(app);
    const int seconds = std::max(2, parser.value(secondsOption).toInt());

    auto connected = X11ScreenSource::connect();
    if (auto* why = std::get_if<QString>(&connected)) {
        std::fprintf(stderr, "bench_charts: %s\n", qUtf8Printable(*why));
        return 2;
    }
    std::shared_ptr<ScreenSource> x11 =
        std::get<std::unique_ptr<X11ScreenSource>>(std::move(connected));
    if (!x11->windowSource()) {
        std::fprintf(stderr, "bench_charts: the X11 source sees no windows\n");
        return 2;
    }

    // 8 terminal windows showing a busy chart each, as a program shows them on a bare X server.
    const QImage busy = busyChartPicture(kChartSize);
    std::vector<std::unique_ptr<X11TestWindow>> shown;
    QList<WindowIdentity> windows;
    for (int i = 0; i < kMostCharts; ++i) {
        X11TestWindow::Options options;
        options.windowManager = false;
        options.instanceName = u"terminal64.exe"_s;
        options.className = u"terminal64.exe"_s;
        options.title = chartTitle(i);
        options.position = chartCorner(i);
        options.picture = busy;
        shown.push_back(std::make_unique<X11TestWindow>(options));
        if (!shown.back()->problem().isEmpty()) {
            std::fprintf(stderr, "bench_charts: %s\n", qUtf8Printable(shown.back()->problem()));
            return 2;
        }
        WindowIdentity identity;
        identity.display = x11->windowSource()->displayName();
        identity.id = shown.back()->id();
        identity.instanceName = options.instanceName;
        identity.className = options.className;
        identity.title = options.title;
        windows.append(identity);
    }

    LocalServerOptions serverOptions;
    serverOptions.keepRequests = false;
    serverOptions.signalCycle = {u"HOLD"_s}; // a steady signal: the files stay as they are
    LocalServerThread server(serverOptions);
    if (!server.isListening()) {
        std::fprintf(stderr, "bench_charts: the local server did not listen\n");
        return 2;
    }
    print(
        u"bench_charts: %1 s a run, charts of 640x400 windows read through %2, the local "
        u"server answering HOLD"_s.arg(seconds)
            .arg(x11->windowSource()->readsCoveredWindows() ? u"X Composite"_s : u"the screen"_s));

    const auto still = std::make_shared<BenchSource>(x11, false);
    const RunFigures fast = runCharts(still, windows, server, 1, 0.1, seconds);
    const std::optional<double> perFrame =
        fast.replies > 0 ? std::optional(fast.cpuMs / double(fast.replies)) : std::nullopt;
    print(u"1 chart, busy static picture, steady signal, 10 fps: %1 ms CPU per frame over %2 "
          u"frames (%3 ms CPU in %4 s)"_s.arg(perFrame ? number(*perFrame) : u"n/a"_s)
              .arg(fast.replies)
              .arg(number(fast.cpuMs, 0), number(fast.seconds, 1)));

    const RunFigures slow = runCharts(still, windows, server, 1, 1.0, seconds);
    const double perSecond = slow.cpuMs / slow.seconds;
    print(u"1 chart, busy static picture, steady signal, 1 fps: %1 ms CPU per second (%2 frames)"_s
              .arg(number(perSecond))
              .arg(slow.replies));

    const auto changing = std::make_shared<BenchSource>(x11, true);
    const RunFigures one = runCharts(changing, windows, server, 1, 1.0, seconds);
    const RunFigures eight = runCharts(changing, windows, server, kMostCharts, 1.0, seconds);
    const double onePerSecond = one.cpuMs / one.seconds;
    const double eightPerSecond = eight.cpuMs / eight.seconds;
    print(u"busy changing pictures at 1 fps: 1 chart %1 ms CPU per second (%2 frames), 8 charts "
          u"%3 ms CPU per second (%4 frames)"_s.arg(number(onePerSecond))
              .arg(one.replies)
              .arg(number(eightPerSecond))
              .arg(eight.replies));

    print(QString());
    print(keyValue(u"program_cpu_ms_per_frame_static_10fps_640"_s, perFrame, 3));
    print(keyValue(u"program_cpu_ms_per_s_static_1fps_640"_s, perSecond, 3));
    print(keyValue(u"charts_1_cpu_ms_per_s"_s, onePerSecond, 3));
    print(keyValue(u"charts_8_cpu_ms_per_s"_s, eightPerSecond, 3));
    print(keyValue(u"charts_8_cpu_vs_1"_s,
                   onePerSecond > 0 ? std::optional(eightPerSecond / onePerSecond) : std::nullopt,
                   2));
    return 0;
}
