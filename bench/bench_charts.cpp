// The program's engine as it runs for a trader, measured from /proc: every chart a CaptureSession
// of one ChartSet (grab, encode, upload, signal and status files, the journal), against the local
// analysis server on a thread of its own whose CPU is left out.
//
// - A busy chart that does not change, the server answering the same word every time, at 10
//   frames a second: the program's CPU per frame; and at one frame a second: its CPU per second.
//   This is the load of a quiet market, the frame's PNG reused and no file rewritten.
// - 8 charts on 8 regions of busy pictures that change at every frame (each encoded afresh), one
//   frame a second each, against 1 such chart: how the CPU grows with the charts.
//
// Needs an X display (bench/run starts Xvfb). A measuring tool: it prints figures, never fails
// on them.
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
#include "x11_screen_painter.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QMutex>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr QSize kChartSize(640, 400);
constexpr int kMostCharts = 8;

// Where chart i's region lies: a 4x2 grid of 640x400 regions from the screen's top-left.
QPoint chartCorner(int i) {
    return QPoint((i % 4) * kChartSize.width(), (i / 4) * kChartSize.height());
}

// CPU time of the calling thread from /proc, in ms; 0 when it cannot be read.
double threadProcCpuMs() {
    QFile stat(u"/proc/thread-self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // Fields 14 and 15 of the line (utime, stime), counted from the state after the name.
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// CPU time of every thread of this process from /proc, in ms, summed by thread name.
QMap<QString, double> threadsCpuMs() {
    QMap<QString, double> byName;
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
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
        const QList<QByteArray> fields = line.mid(end + 2).split(' ');
        if (fields.size() < 13)
            continue;
        byName[QString::fromUtf8(line.mid(open + 1, end - open - 1))] +=
            (fields[11].toDouble() + fields[12].toDouble()) * msPerTick;
    }
    return byName;
}

QString threadsText(const QMap<QString, double>& before, const QMap<QString, double>& after) {
    QStringList parts;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const double spent = it.value() - before.value(it.key());
        if (spent > 0)
            parts.append(u"%1 %2"_s.arg(it.key(), number(spent, 0)));
    }
    return parts.join(u", "_s);
}

// The real X11 source; with changing, each grab of a chart differs from that chart's last in a
// pixel, so that every frame is encoded as after a price tick.
class BenchSource : public ScreenSource {
public:
    BenchSource(std::shared_ptr<ScreenSource> inner, bool changing)
        : m_inner(std::move(inner)), m_changing(changing) {}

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
    WindowSource* windowSource() override { return m_inner->windowSource(); }
    void releaseUnusedMemory() override { m_inner->releaseUnusedMemory(); }

private:
    std::shared_ptr<ScreenSource> m_inner;
    bool m_changing;
    QMutex m_mutex;
    int m_grabs = 0;
};

void placeRegion(Config& config, int i, double intervalSec) {
    const QPoint at = chartCorner(i);
    config.setRegionX(at.x());
    config.setRegionY(at.y());
    config.setRegionW(kChartSize.width());
    config.setRegionH(kChartSize.height());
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
RunFigures runCharts(std::shared_ptr<ScreenSource> source, LocalServerThread& server, int charts,
                     double intervalSec, int seconds) {
    ChartSet set(source, backendScreenLister(source));
    Config& shared = set.config();
    shared.setServerURL(server.url().toString());
    shared.setAccountID(u"bench-account"_s);
    shared.setApiKey(u"bench-key"_s);
    placeRegion(shared, 0, intervalSec);
    for (int i = 1; i < charts; ++i) {
        const auto added = set.addChart(u"CHART%1"_s.arg(i + 1),
                                        [&](Config& own) { placeRegion(own, i, intervalSec); });
        if (const auto* why = std::get_if<QString>(&added))
            print(u"chart %1 not added: %2"_s.arg(i + 1).arg(*why));
    }
    set.start();
    waitOnEvents(1500ms);

    double serverStart = 0;
    server.run([&](LocalAnalysisServer&) { serverStart = threadProcCpuMs(); });
    const qint64 repliesStart = replies(set);
    const double start = processCpuMs();
    const qint64 startNs = nowNs();
    const QMap<QString, double> threadsBefore = threadsCpuMs();
    waitOnEvents(std::chrono::seconds(seconds));
    const QString threads = threadsText(threadsBefore, threadsCpuMs());
    RunFigures figures;
    figures.cpuMs = processCpuMs() - start;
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

    X11ScreenPainter painter;
    if (!painter.problem().isEmpty()) {
        std::fprintf(stderr, "bench_charts: %s\n", qUtf8Printable(painter.problem()));
        return 2;
    }
    if (painter.screenSize().width() < 4 * kChartSize.width() ||
        painter.screenSize().height() < 2 * kChartSize.height()) {
        std::fprintf(stderr, "bench_charts: the screen is too small for 8 charts\n");
        return 2;
    }
    const QImage busy = busyChartPicture(kChartSize);
    for (int i = 0; i < kMostCharts; ++i)
        painter.paint(busy, chartCorner(i));

    auto connected = X11ScreenSource::connect();
    if (auto* why = std::get_if<QString>(&connected)) {
        std::fprintf(stderr, "bench_charts: %s\n", qUtf8Printable(*why));
        return 2;
    }
    std::shared_ptr<ScreenSource> x11 =
        std::get<std::unique_ptr<X11ScreenSource>>(std::move(connected));

    LocalServerOptions serverOptions;
    serverOptions.keepRequests = false;
    serverOptions.signalCycle = {u"HOLD"_s}; // a steady signal: the files stay as they are
    LocalServerThread server(serverOptions);
    if (!server.isListening()) {
        std::fprintf(stderr, "bench_charts: the local server did not listen\n");
        return 2;
    }
    print(u"bench_charts: %1 s a run, 640x400 charts, the local server answering HOLD"_s.arg(
        seconds));

    const auto still = std::make_shared<BenchSource>(x11, false);
    const RunFigures fast = runCharts(still, server, 1, 0.1, seconds);
    const std::optional<double> perFrame =
        fast.replies > 0 ? std::optional(fast.cpuMs / double(fast.replies)) : std::nullopt;
    print(u"1 chart, busy static picture, steady signal, 10 fps: %1 ms CPU per frame over %2 "
          u"frames (%3 ms CPU in %4 s)"_s.arg(perFrame ? number(*perFrame) : u"n/a"_s)
              .arg(fast.replies)
              .arg(number(fast.cpuMs, 0), number(fast.seconds, 1)));

    const RunFigures slow = runCharts(still, server, 1, 1.0, seconds);
    const double perSecond = slow.cpuMs / slow.seconds;
    print(u"1 chart, busy static picture, steady signal, 1 fps: %1 ms CPU per second (%2 frames)"_s
              .arg(number(perSecond))
              .arg(slow.replies));

    const auto changing = std::make_shared<BenchSource>(x11, true);
    const RunFigures one = runCharts(changing, server, 1, 1.0, seconds);
    const RunFigures eight = runCharts(changing, server, kMostCharts, 1.0, seconds);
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
