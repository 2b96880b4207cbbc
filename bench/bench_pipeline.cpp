// Figures for a frame's whole road at 640x400 and 1920x1080: the X11 grab, the PNG encoding, the
// upload with its reply, and all of it through the real CaptureService (tick to counted frame).
// Beside them, in the same run, what the same work costs other ways: Qt's own screen grab and PNG
// writer, a plain memcpy of the frame, and the shell pipelines a user would script instead
// (ImageMagick's import or maim piped into curl, posting to the same server). Also the longest
// GUI-thread stall while capturing at 10 frames a second and the resident memory over 10,000
// frames; the encoder against libpng level 1 (what frames had before) on a busy chart and on
// noise; a cycle's CPU when the frame is unchanged (its PNG reused) against one that changed; and
// the program's CPU per frame against its parts measured alone, and against the same parts run one
// after the other at the program's pace (caches and threads cold, as the program finds them),
// with what one hand-off to a sleeping thread costs. A measuring tool: it prints
// figures and "target missed" lines, never fails on them.
//
// bench/run sets the stage: an Xvfb screen of at least 2120x1230 (the 1920x1080 grab starts at
// 200,150), the local analysis server, a throw-away home and no credential store. This program
// covers the screen with a chart of its own for as long as it runs.
#include "bridge/http_client.h"
#include "bridge/trade_bridge.h"
#include "bridge/wire_format.h"
#include "capture/capture_service.h"
#include "capture/frame_reuse.h"
#include "chart_picture.h"
#include "core/release_memory.h"
#include "libpng_encoder.h"
#include "png/png_encoder.h"
#include "resident_memory.h"
#include "screen/screen_source.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "x11_screen_painter.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Every grab starts here, the default capture region's top-left corner.
constexpr double kRegionX = Config::kDefaultRegionX;
constexpr double kRegionY = Config::kDefaultRegionY;
constexpr char kAccount[] = "bench-account";

// One monotonic clock for every thread.
QElapsedTimer& benchClock() {
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer;
}

qint64 nowNs() {
    return benchClock().nsecsElapsed();
}

double msSince(qint64 startNs) {
    return double(nowNs() - startNs) / 1e6;
}

// CPU time of this process so far, all threads, from /proc/self/stat (utime + stime, in clock
// ticks); 0 when it cannot be read.
double processCpuMs() {
    QFile stat(u"/proc/self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may itself hold spaces: state is field 3, utime 14.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The same quantity (all threads, user and system) from the kernel's precise clock: /proc counts
// in 10 ms ticks, too coarse for a part that costs a tenth of a millisecond.
double preciseProcessCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Stats {
    double medianMs = 0;
    double minMs = 0;
    double maxMs = 0;
    qsizetype runs = 0;
};

std::optional<Stats> summarize(QList<double> ms) {
    if (ms.isEmpty())
        return std::nullopt;
    std::sort(ms.begin(), ms.end());
    const qsizetype n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return Stats{median, ms.first(), ms.last(), n};
}

// One untimed warm-up run (first-touch allocations, caches, connections), then runs timed ones.
template <typename Work> std::optional<Stats> timeRuns(int runs, Work&& work) {
    work();
    QList<double> ms;
    ms.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const qint64 start = nowNs();
        work();
        ms.append(msSince(start));
    }
    return summarize(std::move(ms));
}

void print(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

QString number(double value, int decimals = 3) {
    return QString::number(value, 'f', decimals);
}

QString describe(const std::optional<Stats>& stats) {
    if (!stats)
        return u"no figures"_s;
    return u"median %1 ms (min %2, max %3) over %4 runs"_s
        .arg(number(stats->medianMs), number(stats->minMs), number(stats->maxMs))
        .arg(stats->runs);
}

QString sizeText(QSize size) {
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

// The other way's median over ours (how many times faster we are), or ours over the other's.
std::optional<double> ratio(const std::optional<Stats>& numerator,
                            const std::optional<Stats>& denominator) {
    if (!numerator || !denominator || denominator->medianMs <= 0)
        return std::nullopt;
    return numerator->medianMs / denominator->medianMs;
}

QString keyValue(const QString& key, std::optional<double> value, int decimals) {
    return key + u'=' + (value ? number(*value, decimals) : u"n/a"_s);
}

// What every measurement works against.
struct Stage {
    std::shared_ptr<ScreenSource> source; // the X11 source, shared memory when offered
    const X11ScreenSource* x11 = nullptr; // the same
    DisplayInfo display;
    Config* config = nullptr;
    QString analyzeUrl;
    QString apiKey;
    QImage screen; // the chart as painted on the screen
};

struct SizeFigures {
    QSize size;
    std::optional<Stats> grab, qtGrab, memcpy, encode, qtEncode, upload, exchange, frame;
    // Process CPU per run of the grab, the encoding and the upload, each measured alone (precise
    // clock).
    std::optional<double> grabCpuMs, encodeCpuMs, uploadCpuMs;
    std::optional<Stats> importCurl, maimCurl;
    std::optional<double> stallMs;
};

QRectF regionOf(QSize size) {
    return QRectF(kRegionX, kRegionY, size.width(), size.height());
}

// ---- the parts, one at a time ------------------------------------------------------------------

// Grab, Qt's grab, memcpy, encode, Qt's PNG writer and the upload, each timed on this thread (the
// grab and encoding too: their own cost, without the hand-off to a worker the service adds).
// Returns the PNG of the frame for later steps; empty when the grab failed.
QByteArray measureParts(const Stage& stage, SizeFigures& figures, int runs) {
    const QString size = sizeText(figures.size);
    const QRectF rect = regionOf(figures.size);

    QImage frame;
    QString grabProblem;
    const double grabCpuStart = preciseProcessCpuMs();
    figures.grab = timeRuns(runs, [&] {
        GrabResult grabbed = stage.source->grab(stage.display, rect, figures.size);
        if (auto* image = std::get_if<QImage>(&grabbed))
            frame = std::move(*image);
        else
            grabProblem = std::get<ScreenError>(grabbed).description;
    });
    if (!grabProblem.isEmpty()) {
        figures.grab.reset();
        print(u"%1 grab failed, no figures at this size: %2"_s.arg(size, grabProblem));
        return {};
    }
    figures.grabCpuMs = (preciseProcessCpuMs() - grabCpuStart) / (runs + 1);
    const bool shared = stage.x11->usesSharedMemory();
    print(u"%1 grab (X11ScreenSource, %2): %3"_s.arg(size, shared ? u"MIT-SHM"_s : u"GetImage"_s,
                                                     describe(figures.grab)));
    const QImage expected = stage.screen.copy(rect.toRect()).convertToFormat(QImage::Format_RGB32);
    if (frame.convertToFormat(QImage::Format_RGB32) != expected)
        print(
            u"%1 note: the grabbed pixels differ from the chart painted on the screen"_s.arg(size));

    QScreen* screen = QGuiApplication::primaryScreen();
    QSize qtSize;
    figures.qtGrab = timeRuns(runs, [&] {
        qtSize = screen
                     ->grabWindow(0, int(kRegionX), int(kRegionY), figures.size.width(),
                                  figures.size.height())
                     .size();
    });
    print(u"%1 QScreen::grabWindow of the same rectangle: %2 (gives %3)"_s.arg(
        size, describe(figures.qtGrab), sizeText(qtSize)));

    const qsizetype bytes = frame.sizeInBytes();
    QByteArray copy(bytes, '\0'); // touched once, so page faults stay out of the figure
    volatile char sink = 0;
    figures.memcpy = timeRuns(runs * 2, [&] {
        std::memcpy(copy.data(), frame.constBits(), size_t(bytes));
        sink = copy[bytes / 2];
    });
    print(u"%1 memcpy of the frame's %2 bytes: %3"_s.arg(size).arg(bytes).arg(
        describe(figures.memcpy)));
    // What a grab pays besides moving pixels: a new picture to fill (its pages touched for the
    // first time) and the X requests themselves, which cost the same for a single pixel.
    const std::optional<Stats> freshCopy = timeRuns(runs, [&] {
        QImage target(frame.size(), frame.format());
        std::memcpy(target.bits(), frame.constBits(), size_t(bytes));
        sink = char(target.constBits()[bytes / 2]);
    });
    Q_UNUSED(sink);
    print(u"%1 memcpy into a newly allocated QImage: %2"_s.arg(size, describe(freshCopy)));
    const std::optional<Stats> pixel = timeRuns(runs, [&] {
        stage.source->grab(stage.display, QRectF(kRegionX, kRegionY, 1, 1), QSize(1, 1));
    });
    print(u"%1 grab of a 1x1 rectangle (the X round trips alone): %2"_s.arg(size, describe(pixel)));

    QByteArray png;
    const double encodeCpuStart = preciseProcessCpuMs();
    figures.encode = timeRuns(runs, [&] { png = std::get<QByteArray>(encodePng(frame)); });
    figures.encodeCpuMs = (preciseProcessCpuMs() - encodeCpuStart) / (runs + 1);
    print(u"%1 encodePng (its default settings): %2; %3 bytes"_s.arg(size, describe(figures.encode),
                                                                     QString::number(png.size())));

    QByteArray qtPng;
    figures.qtEncode = timeRuns(std::max(10, runs / 4), [&] {
        qtPng.clear();
        QBuffer buffer(&qtPng);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "PNG");
    });
    print(u"%1 QImage::save \"PNG\" at its defaults: %2; %3 bytes"_s.arg(
        size, describe(figures.qtEncode), QString::number(qtPng.size())));

    // The upload as the service makes it: request built on a worker, the exchange on the HTTP
    // client's thread, the reply read and the signal file written.
    TradeBridge bridge;
    const double uploadCpuStart = preciseProcessCpuMs();
    figures.upload = timeRuns(runs, [&] { QCoro::waitFor(bridge.sendFrame(png, *stage.config)); });
    figures.uploadCpuMs = (preciseProcessCpuMs() - uploadCpuStart) / (runs + 1);
    const qint64 notOk = (runs + 1) - bridge.uploadsOK();
    print(u"%1 upload, TradeBridge::sendFrame to its reply and signal file: %2%3"_s.arg(
        size, describe(figures.upload),
        notOk ? u"; %1 uploads not answered 200, last: %2"_s.arg(notOk).arg(bridge.lastSignal())
              : QString()));

    // The exchange alone: one prepared request through the libcurl client and back.
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(stage.analyzeUrl);
    const QByteArray boundary = wire::makeBoundary();
    const QString account = QString::fromLatin1(kAccount);
    request.headers = wire::analyzeHeaders(stage.apiKey, account, boundary);
    request.body = wire::analyzeBody(boundary, account,
                                     wire::captureTimeMs(std::chrono::system_clock::now()), png);
    int exchangeNotOk = 0;
    figures.exchange = timeRuns(runs, [&] {
        const HttpResult result = HttpClient::shared().send(request).result();
        if (!result.replied || result.status != 200)
            ++exchangeNotOk;
    });
    print(u"%1 upload, the HTTP exchange alone (HttpClient, %2 bytes): %3%4"_s.arg(
        size, QString::number(request.body.size()), describe(figures.exchange),
        exchangeNotOk ? u"; %1 not answered 200"_s.arg(exchangeNotOk) : QString()));
    return png;
}

GrabResult grabFrame(std::shared_ptr<ScreenSource> source, DisplayInfo display, QRectF rect,
                     QSize pixelSize);

// ---- the whole frame through CaptureService, and the GUI thread meanwhile --------------------

// Records when the service's timer fires: its timer events, seen before the timer handles them.
class TickWatch : public QObject {
public:
    std::atomic<qint64> lastTickNs{0};
    int ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) {
            lastTickNs = nowNs();
            ++ticks;
        }
        return false;
    }
};

// The real screen source, noting for each grab the tick that started it.
class TickedSource : public ScreenSource {
public:
    // changing: every grab differs from the one before in one pixel, so that each is encoded.
    TickedSource(std::shared_ptr<ScreenSource> inner, const TickWatch& watch, bool changing)
        : m_inner(std::move(inner)), m_watch(watch), m_changing(changing) {}

    DisplayList displays() override { return m_inner->displays(); }
    GrabResult grab(const DisplayInfo& display, const QRectF& rect, QSize pixelSize) override {
        int grab = 0;
        {
            QMutexLocker lock(&m_mutex);
            m_starts.append(m_watch.lastTickNs.load());
            grab = ++m_grabs;
        }
        GrabResult grabbed = m_inner->grab(display, rect, pixelSize);
        if (auto* image = std::get_if<QImage>(&grabbed); image && m_changing)
            image->setPixel(0, 0, image->pixel(0, 0) ^ QRgb(grab & 1));
        return grabbed;
    }

    // The tick of the oldest grab not yet taken.
    std::optional<qint64> takeStart() {
        QMutexLocker lock(&m_mutex);
        if (m_starts.isEmpty())
            return std::nullopt;
        return m_starts.takeFirst();
    }
    int grabs() const {
        QMutexLocker lock(&m_mutex);
        return m_grabs;
    }

private:
    std::shared_ptr<ScreenSource> m_inner;
    const TickWatch& m_watch;
    bool m_changing;
    mutable QMutex m_mutex;
    QList<qint64> m_starts;
    int m_grabs = 0;
};

// A fast timer on the GUI thread: the longest gap between its beats, less its period, is the
// longest time the thread could not get to its events.
class StallProbe {
public:
    explicit StallProbe(std::chrono::milliseconds period) : m_periodNs(period.count() * 1000000) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            const qint64 now = nowNs();
            if (m_lastNs)
                m_longestGapNs = std::max(m_longestGapNs, now - m_lastNs);
            m_lastNs = now;
        });
    }

    void start() {
        m_lastNs = 0;
        m_longestGapNs = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestStallMs() const {
        return double(std::max<qint64>(0, m_longestGapNs - m_periodNs)) / 1e6;
    }

private:
    QTimer m_timer;
    qint64 m_periodNs;
    qint64 m_lastNs = 0;
    qint64 m_longestGapNs = 0;
};

constexpr auto kProbePeriod = 1ms;

void waitOnEvents(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// frames counted frames after a first one left out, through a CaptureService at its 100 ms floor
// (10 frames a second), each from the tick that started its grab to the count going up. Every
// frame differs from the one before in a pixel, so each is encoded as after a price tick.
void measureService(const Stage& stage, SizeFigures& figures, int frames) {
    const QString size = sizeText(figures.size);
    TickWatch watch;
    auto source = std::make_shared<TickedSource>(stage.source, watch, true);
    CaptureService capture(source);
    QList<double> ms;
    QEventLoop loop;
    QObject::connect(&capture, &CaptureService::screenshotCountChanged, &loop, [&] {
        if (capture.screenshotCount() == 0) // Start resets it
            return;
        const qint64 end = nowNs();
        const std::optional<qint64> start = source->takeStart();
        if (start && *start > 0 && capture.screenshotCount() > 1)
            ms.append(double(end - *start) / 1e6);
        if (capture.screenshotCount() > frames)
            loop.quit();
    });

    stage.config->setIntervalSec(0.1);
    StallProbe probe(kProbePeriod);
    probe.start();
    capture.startCapture(*stage.config, regionOf(figures.size));
    auto* timer = capture.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    if (!timer) {
        probe.stop();
        capture.stopCapture();
        print(u"%1 CaptureService: its timer cannot be found; no whole-frame figures"_s.arg(size));
        return;
    }
    timer->installEventFilter(&watch);
    const auto deadline = CaptureService::kMinimumInterval * (frames + 1) * 3 + 10s;
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    capture.stopCapture();
    probe.stop();
    waitOnEvents(500ms); // whatever is still on its way finishes before the service goes

    figures.frame = summarize(ms);
    figures.stallMs = probe.longestStallMs();
    print(u"%1 whole frame through CaptureService (interval %2 ms, tick to counted frame): %3"_s
              .arg(size)
              .arg(CaptureService::tickInterval(0.1).count())
              .arg(describe(figures.frame)));
    print(u"%1   %2 ticks, %3 grabs, %4 frames counted; last signal \"%5\"%6"_s.arg(size)
              .arg(watch.ticks)
              .arg(source->grabs())
              .arg(capture.screenshotCount())
              .arg(capture.lastSignal(), capture.errorMessage().isEmpty()
                                             ? QString()
                                             : u"; error: "_s + capture.errorMessage()));
    print(u"%1   longest GUI-thread stall meanwhile (a %2 ms timer's longest gap less %2 ms): "
          u"%3 ms"_s.arg(size)
              .arg(kProbePeriod.count())
              .arg(number(*figures.stallMs, 2)));
}

// The program's CPU per frame: frames frames through a CaptureService at 10 frames a second,
// each differing from the one before, with nothing else running in this process; the process's
// CPU time from /proc over the frames counted. With preview, the service keeps each frame sent
// for the window's preview, as it does while the window is open.
std::optional<double> measureProgramCpu(const Stage& stage, QSize size, int frames, bool preview) {
    TickWatch watch;
    auto source = std::make_shared<TickedSource>(stage.source, watch, true);
    CaptureService capture(source);
    capture.setKeepsSentFrames(preview);
    QEventLoop loop;
    double startCpu = 0;
    double preciseStartCpu = 0;
    QObject::connect(&capture, &CaptureService::screenshotCountChanged, &loop, [&] {
        if (capture.screenshotCount() == 1) { // from the first frame on: start-up left out
            startCpu = processCpuMs();
            preciseStartCpu = preciseProcessCpuMs();
        }
        if (capture.screenshotCount() > frames)
            loop.quit();
    });
    stage.config->setIntervalSec(0.1);
    capture.startCapture(*stage.config, regionOf(size));
    QTimer::singleShot(CaptureService::kMinimumInterval * (frames + 1) * 3 + 10s, &loop,
                       &QEventLoop::quit);
    loop.exec();
    const double cpu = processCpuMs() - startCpu;
    const double preciseCpu = preciseProcessCpuMs() - preciseStartCpu;
    const qint64 counted = capture.screenshotCount() - 1;
    capture.stopCapture();
    waitOnEvents(500ms);
    // What this process spends with nothing to capture, for as long as a frame's interval.
    const double idleStart = preciseProcessCpuMs();
    waitOnEvents(2s);
    const double idlePer100Ms = (preciseProcessCpuMs() - idleStart) / 20;
    if (counted < 1 || startCpu <= 0)
        return std::nullopt;
    const double perFrame = cpu / double(counted);
    print(u"%1 the program at 10 frames a second, every frame changed%6: %2 ms CPU per frame over "
          u"%3 frames (/proc/self/stat; %4 ms by the precise clock); stopped, the process spends "
          u"%5 ms per 100 ms"_s.arg(sizeText(size), number(perFrame))
              .arg(counted)
              .arg(number(preciseCpu / double(counted)), number(idlePer100Ms))
              .arg(preview ? u", the window's preview shown"_s : QString()));
    return perFrame;
}

// Process CPU per cycle by the precise clock (grab on a worker, compare or encode on a worker,
// upload), cycles back to back like the service's: with the previous frame kept (the screen does
// not change, so its PNG is reused) or dropped before each cycle (every frame encoded, as after a
// price tick).
std::optional<double> measureCycleCpu(const Stage& stage, QSize size, int cycles, bool keep) {
    TradeBridge bridge;
    std::optional<EncodedFrame> previous;
    const PngEncoder encoder = [](const QImage& image) { return encodePng(image); };
    int failed = 0;
    double startCpu = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        if (cycle == 1)
            startCpu = preciseProcessCpuMs(); // the first cycle warms up and fills previous
        if (!keep && cycle > 0)
            previous.reset();
        const GrabResult grabbed =
            QtConcurrent::run(&grabFrame, stage.source, stage.display, regionOf(size), size)
                .result();
        const auto* image = std::get_if<QImage>(&grabbed);
        if (!image) {
            ++failed;
            continue;
        }
        std::variant<EncodedFrame, EncodeFailure> encoded =
            QtConcurrent::run(&encodeOrReuse, *image, previous, encoder).result();
        if (auto* frame = std::get_if<EncodedFrame>(&encoded)) {
            previous = std::move(*frame);
            QCoro::waitFor(bridge.sendFrame(previous->png, *stage.config));
        } else {
            ++failed;
        }
    }
    const double perCycle = (preciseProcessCpuMs() - startCpu) / cycles;
    print(u"%1 busy chart, grab + %2 + upload back to back: %3 ms CPU per cycle over %4 cycles%5"_s
              .arg(sizeText(size), keep ? u"reuse of the unchanged PNG"_s : u"fresh encode"_s,
                   number(perCycle))
              .arg(cycles)
              .arg(failed ? u"; %1 failed"_s.arg(failed) : QString()));
    return failed ? std::nullopt : std::optional(perCycle);
}

// Process CPU of the parts one after the other on this thread (grab, fresh encode, upload), each
// run after 100 ms of quiet as in a 10 fps capture: the same work as the parts measured back to
// back, but with caches and threads gone cold in between, as the program finds them.
std::optional<double> measurePacedPartsCpu(const Stage& stage, QSize size, int cycles) {
    TradeBridge bridge;
    double cpu = 0;
    int done = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        waitOnEvents(100ms);
        const double start = preciseProcessCpuMs();
        const GrabResult grabbed = grabFrame(stage.source, stage.display, regionOf(size), size);
        const auto* image = std::get_if<QImage>(&grabbed);
        if (!image)
            continue;
        const auto png = encodePng(*image);
        if (const auto* bytes = std::get_if<QByteArray>(&png)) {
            QCoro::waitFor(bridge.sendFrame(*bytes, *stage.config));
            cpu += preciseProcessCpuMs() - start;
            ++done;
        }
    }
    if (done == 0)
        return std::nullopt;
    const double perCycle = cpu / done;
    print(u"%1 grab + encode + upload on this thread, 100 ms apart: %2 ms CPU per frame over %3"_s
              .arg(sizeText(size), number(perCycle))
              .arg(done));
    return perCycle;
}

// Process CPU of handing an empty task to a pool thread and hearing back on this thread's event
// loop, each after 20 ms of quiet, as between the frames of a 10 fps capture: both threads are
// asleep and must be woken. A frame takes several such trips (timer, grab, encode, upload, reply,
// signal file), so this is the floor of what the program costs beyond its parts.
void measureHandOffCpu(int handOffs) {
    double cpu = 0;
    for (int i = 0; i < handOffs; ++i) {
        waitOnEvents(20ms);
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        const double start = preciseProcessCpuMs();
        watcher.setFuture(QtConcurrent::run([] {}));
        loop.exec();
        cpu += preciseProcessCpuMs() - start;
    }
    const double perHandOff = cpu / handOffs;
    print(u"a hand-off to a sleeping pool thread and back to the event loop: %1 ms CPU over %2"_s
              .arg(number(perHandOff))
              .arg(handOffs));
}

struct EncoderFigures {
    std::optional<double> busyVsLibpng640, noiseVsLibpng1080, busySizeVsLibpng640;
};

// Median thread CPU of one encode, after a warm-up.
double encodeCpuMs(int runs, const std::function<QByteArray()>& encode, qsizetype& bytes) {
    bytes = encode().size();
    QList<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        encode();
        ms.append(threadCpuMs() - start);
    }
    return summarize(ms)->medianMs;
}

// The encoder against libpng level 1 with the "up" filter (the encoder frames had before) on the
// busy chart at 640x400 and on noise at 1920x1080, on this thread, in this run.
EncoderFigures measureEncoders(int runs) {
    EncoderFigures figures;
    const std::pair<QString, QImage> pictures[] = {
        {u"busy chart"_s, busyChartPicture(QSize(640, 400))},
        {u"noise"_s, noisePicture(QSize(1920, 1080))},
    };
    for (const auto& [name, picture] : pictures) {
        const int n = picture.width() <= 640 ? runs : std::max(5, runs / 5);
        qsizetype oursBytes = 0;
        qsizetype libpngBytes = 0;
        const double ours = encodeCpuMs(
            n, [&] { return std::get<QByteArray>(encodePng(picture)); }, oursBytes);
        const double libpng = encodeCpuMs(
            n, [&] { return encodeWithLibpng(picture, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP); },
            libpngBytes);
        print(u"%1 %2: encodePng %3 ms CPU, %4 bytes; libpng level 1 up %5 ms CPU, %6 bytes"_s
                  .arg(sizeText(picture.size()), name, number(ours))
                  .arg(oursBytes)
                  .arg(number(libpng))
                  .arg(libpngBytes));
        if (picture.width() <= 640) {
            figures.busyVsLibpng640 = ours / libpng;
            figures.busySizeVsLibpng640 = double(oursBytes) / double(libpngBytes);
        } else {
            figures.noiseVsLibpng1080 = ours / libpng;
        }
    }
    return figures;
}

// ---- what a user would script instead ---------------------------------------------------------

// runs rounds (after one left out) of grabCommand piped into curl posting the frame to the
// analyze endpoint, each timed inside one bash process with $EPOCHREALTIME (no extra process per
// round for the clock or the capture time, so the loop is as fast as such a script gets).
std::optional<Stats> measureShell(const Stage& stage, QSize size, const QString& label,
                                  const QString& tool, const QString& grabCommand, int runs) {
    for (const QString& program : {tool, u"curl"_s}) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            print(u"%1 %2: %3 is not installed; no figures"_s.arg(sizeText(size), label, program));
            return std::nullopt;
        }
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"LC_ALL"_s, u"C"_s); // a decimal point in $EPOCHREALTIME
    environment.insert(u"BENCH_URL"_s, stage.analyzeUrl);
    environment.insert(u"BENCH_API_KEY"_s, stage.apiKey);
    environment.insert(u"BENCH_ACCOUNT"_s, QString::fromLatin1(kAccount));
    environment.insert(u"BENCH_VERSION"_s, QString::fromLatin1(wire::kClientVersion));
    environment.insert(u"BENCH_RUNS"_s, QString::number(runs));

    // The picture alone first: it must be the rectangle our grab reads.
    QProcess picture;
    picture.setProcessEnvironment(environment);
    picture.start(u"bash"_s, {u"-c"_s, grabCommand});
    picture.waitForFinished(60000);
    const QByteArray pictureBytes = picture.readAllStandardOutput();
    const QImage image = QImage::fromData(pictureBytes, "PNG");
    print(u"%1 %2: the grab alone gives a %3 PNG of %4 bytes%5"_s.arg(
        sizeText(size), label, image.isNull() ? u"unreadable"_s : sizeText(image.size()),
        QString::number(pictureBytes.size()),
        image.size() == size ? QString() : u" (not the expected size)"_s));

    QString script = uR"(set -o pipefail
for ((i = 0; i <= BENCH_RUNS; i++)); do
    start=$EPOCHREALTIME
    now=${start/./}
    GRAB | curl -sS -o /dev/null -w '%{http_code} ' \
        -H "X-API-Key: $BENCH_API_KEY" -H "X-Account-Id: $BENCH_ACCOUNT" \
        -F "account_id=$BENCH_ACCOUNT" -F platform=linux -F "client_version=$BENCH_VERSION" \
        -F "captured_at_ms=${now::-3}" -F 'image=@-;filename=chart.png;type=image/png' \
        "$BENCH_URL" || printf 'failed '
    echo "$start $EPOCHREALTIME"
done
)"_s;
    script.replace(u"GRAB"_s, grabCommand);
    QProcess loop;
    loop.setProcessEnvironment(environment);
    loop.start(u"bash"_s, {u"-c"_s, script});
    if (!loop.waitForFinished(300000)) {
        loop.kill();
        loop.waitForFinished();
        print(u"%1 %2: the loop did not end within 5 minutes; figures from the rounds done"_s.arg(
            sizeText(size), label));
    }

    QList<double> ms;
    int failed = 0;
    int round = 0;
    for (const QByteArray& line : loop.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 3)
            continue;
        if (round++ == 0)
            continue; // the warm-up round
        const qint64 startUs = QByteArray(words[words.size() - 2]).replace('.', "").toLongLong();
        const qint64 endUs = QByteArray(words.last()).replace('.', "").toLongLong();
        if (words.first() != "200") {
            ++failed;
            continue;
        }
        ms.append(double(endUs - startUs) / 1e3);
    }
    const std::optional<Stats> stats = summarize(ms);
    QString problem;
    if (failed) {
        const QByteArray errors = loop.readAllStandardError().trimmed();
        problem = u"; %1 rounds not answered 200 (left out)%2"_s.arg(failed).arg(
            errors.isEmpty() ? QString() : u": "_s + QString::fromUtf8(errors.split('\n').last()));
    }
    print(u"%1 %2: %3%4"_s.arg(sizeText(size), label, describe(stats), problem));
    return stats;
}

// ---- resident memory over many frames ---------------------------------------------------------

GrabResult grabFrame(std::shared_ptr<ScreenSource> source, DisplayInfo display, QRectF rect,
                     QSize pixelSize) {
    return source->grab(display, rect, pixelSize);
}

struct MemoryFigures {
    qint64 after100Kb = 0;
    qint64 afterAllKb = 0;
    int frames = 0;
};

// frames frames back to back at 640x400, the service's steps without its timer: the grab on a
// worker, the comparison with the previous frame or the encoding on a worker, then sendFrame, each
// waited for before the next.
MemoryFigures measureMemory(const Stage& stage, int frames) {
    const QSize size(640, 400);
    const QRectF rect = regionOf(size);
    TradeBridge bridge;
    MemoryFigures figures;
    figures.frames = frames;
    QList<double> ms;
    ms.reserve(frames);
    int failed = 0;
    const QList<int> checkpoints{1, 100, 1000, 2500, 5000, 7500, frames};
    QStringList shape;
    std::optional<EncodedFrame> previous;
    const PngEncoder encoder = [](const QImage& image) { return encodePng(image); };
    for (int frame = 1; frame <= frames; ++frame) {
        const qint64 start = nowNs();
        const GrabResult grabbed =
            QtConcurrent::run(&grabFrame, stage.source, stage.display, rect, size).result();
        if (const auto* image = std::get_if<QImage>(&grabbed)) {
            std::variant<EncodedFrame, EncodeFailure> encoded =
                QtConcurrent::run(&encodeOrReuse, *image, previous, encoder).result();
            if (auto* encodedFrame = std::get_if<EncodedFrame>(&encoded)) {
                previous = std::move(*encodedFrame);
                QCoro::waitFor(bridge.sendFrame(previous->png, *stage.config));
            } else {
                ++failed;
            }
        } else {
            ++failed;
        }
        ms.append(msSince(start));
        if (checkpoints.contains(frame)) {
            const qint64 rss = residentKb();
            shape.append(u"%1: %2"_s.arg(frame).arg(rss));
            if (frame == 100)
                figures.after100Kb = rss;
            if (frame == frames)
                figures.afterAllKb = rss;
        }
    }
    print(u"640x400 grab, encode and sendFrame back to back, %1 frames: %2; %3 answered 200%4"_s
              .arg(frames)
              .arg(describe(summarize(ms)))
              .arg(bridge.uploadsOK())
              .arg(failed ? u"; %1 grabs or encodings failed"_s.arg(failed) : QString()));
    print(u"  resident memory (VmRSS kB) after frame: %1"_s.arg(shape.join(u", "_s)));
    return figures;
}

// ---- targets --------------------------------------------------------------------------------

enum class Bound { AtLeast, AtMost, Below };

void target(const QString& what, std::optional<double> value, Bound bound, double limit,
            const QString& unit) {
    if (!value) {
        print(u"target not measured: %1"_s.arg(what));
        return;
    }
    const bool met = bound == Bound::AtLeast  ? *value >= limit
                     : bound == Bound::AtMost ? *value <= limit
                                              : *value < limit;
    const QString relation = bound == Bound::AtLeast  ? u">="_s
                             : bound == Bound::AtMost ? u"<="_s
                                                      : u"<"_s;
    print(u"%1: %2 is %3%4 (target %5 %6%4)"_s.arg(met ? u"target met"_s : u"target missed"_s, what,
                                                   number(*value, 2), unit, relation,
                                                   number(limit, 2)));
}

} // namespace

int main(int argc, char** argv) {
    returnLargeBlocksToTheSystem(); // as the program does first: the allocator behaves as there
    benchClock();
    QGuiApplication app(argc, argv);
    Config::setApplicationIdentity();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption serverOption(u"server"_s, u"Base URL of the analysis server."_s,
                                          u"URL"_s);
    const QCommandLineOption framesOption(
        u"frames"_s, u"Frames through CaptureService at each size (default 100)."_s, u"N"_s,
        u"100"_s);
    const QCommandLineOption memoryOption(
        u"memory-frames"_s, u"Frames for the resident-memory figure (default 10000)."_s, u"N"_s,
        u"10000"_s);
    const QCommandLineOption shellOption(
        u"shell-runs"_s, u"Rounds of each shell pipeline (default 40)."_s, u"N"_s, u"40"_s);
    parser.addOptions({serverOption, framesOption, memoryOption, shellOption});
    parser.process(app);
    const int frames = std::max(2, parser.value(framesOption).toInt());
    const int memoryFrames = std::max(100, parser.value(memoryOption).toInt());
    const int shellRuns = std::max(2, parser.value(shellOption).toInt());
    const std::optional<QUrl> base = wire::baseUrl(parser.value(serverOption));
    if (!base) {
        std::fprintf(stderr, "bench_pipeline: --server takes the analysis server's base URL\n");
        return 2;
    }

    X11ScreenPainter painter;
    if (!painter.problem().isEmpty()) {
        std::fprintf(stderr, "bench_pipeline: %s\n", qUtf8Printable(painter.problem()));
        return 2;
    }
    const QSize large(1920, 1080);
    if (painter.screenSize().width() < kRegionX + large.width() ||
        painter.screenSize().height() < kRegionY + large.height()) {
        std::fprintf(stderr, "bench_pipeline: the screen (%s) is too small for a 1920x1080 grab\n",
                     qUtf8Printable(sizeText(painter.screenSize())));
        return 2;
    }
    Stage stage;
    stage.screen = chartPicture(painter.screenSize());
    painter.paint(stage.screen);

    auto connected = X11ScreenSource::connect();
    if (auto* why = std::get_if<QString>(&connected)) {
        std::fprintf(stderr, "bench_pipeline: %s\n", qUtf8Printable(*why));
        return 2;
    }
    std::shared_ptr<X11ScreenSource> x11 =
        std::get<std::unique_ptr<X11ScreenSource>>(std::move(connected));
    stage.x11 = x11.get();
    stage.source = std::move(x11);
    const DisplayList displays = stage.source->displays();
    if (const auto* error = std::get_if<ScreenError>(&displays)) {
        std::fprintf(stderr, "bench_pipeline: %s\n", qUtf8Printable(error->description));
        return 2;
    }
    stage.display = std::get<QList<DisplayInfo>>(displays).first();

    // The key lives in memory only: bench/run gives this process no credential store.
    SecretStore secrets(u"sovra-capture-bench"_s, u"api_key"_s);
    Config config(secrets);
    config.setServerURL(base->toString());
    config.setAccountID(QString::fromLatin1(kAccount));
    stage.apiKey = qEnvironmentVariable("SOVRA_BENCH_API_KEY", u"bench-key"_s);
    config.setApiKey(stage.apiKey);
    stage.config = &config;
    stage.analyzeUrl = wire::endpointUrl(*base, wire::kAnalyzePath).toString();

    print(u"Screen %1 (display \"%2\"), server %3, chart painted; Qt %4"_s.arg(
        sizeText(painter.screenSize()), stage.display.name, base->toString(),
        QString::fromLatin1(qVersion())));

    // Memory first, in a process that has done nothing else yet.
    const MemoryFigures memory = measureMemory(stage, memoryFrames);

    StallProbe idle(kProbePeriod);
    idle.start();
    waitOnEvents(2s);
    idle.stop();
    print(u"longest GUI-thread stall with nothing to do, over 2 s: %1 ms"_s.arg(
        number(idle.longestStallMs(), 2)));

    print(QString());
    const EncoderFigures encoders = measureEncoders(100);

    QList<SizeFigures> all(2);
    all[0].size = QSize(640, 400);
    all[1].size = large;
    std::optional<double> programCpuMs, pacedPartsCpuMs;
    for (SizeFigures& figures : all) {
        const bool small = figures.size.width() <= 640;
        const QString geometry = u"%1x%2+%3+%4"_s.arg(figures.size.width())
                                     .arg(figures.size.height())
                                     .arg(int(kRegionX))
                                     .arg(int(kRegionY));
        // The region frames one chart, as a user sets it up; the rest of the screen shows more.
        const QImage chart = chartPicture(figures.size);
        const QPoint at = regionOf(figures.size).topLeft().toPoint();
        painter.paint(chart, at);
        QPainter(&stage.screen).drawImage(at, chart);
        print(QString());
        if (measureParts(stage, figures, small ? 200 : 60).isEmpty())
            continue;
        measureService(stage, figures, frames);
        if (small) {
            programCpuMs = measureProgramCpu(stage, figures.size, frames, false);
            measureProgramCpu(stage, figures.size, frames, true); // as with the window open
            pacedPartsCpuMs = measurePacedPartsCpu(stage, figures.size, 50);
        }
        figures.importCurl =
            measureShell(stage, figures.size, u"import | curl"_s, u"import"_s,
                         u"import -window root -crop %1 png:-"_s.arg(geometry), shellRuns);
        figures.maimCurl = measureShell(stage, figures.size, u"maim | curl"_s, u"maim"_s,
                                        u"maim -g %1"_s.arg(geometry), shellRuns);
    }
    const SizeFigures& s = all[0];
    const SizeFigures& l = all[1];

    // A whole cycle with the busy chart in the region, its PNG reused or encoded afresh.
    print(QString());
    const QImage busy = busyChartPicture(s.size);
    painter.paint(busy, regionOf(s.size).topLeft().toPoint());
    const std::optional<double> unchangedCpu = measureCycleCpu(stage, s.size, 200, true);
    const std::optional<double> changedCpu = measureCycleCpu(stage, s.size, 200, false);
    std::optional<double> cycleUnchangedVsChanged;
    if (unchangedCpu && changedCpu && *changedCpu > 0)
        cycleUnchangedVsChanged = *unchangedCpu / *changedCpu;
    measureHandOffCpu(100);
    std::optional<double> cpuVsParts;
    if (programCpuMs && s.grabCpuMs && s.encodeCpuMs && s.uploadCpuMs) {
        const double parts = *s.grabCpuMs + *s.encodeCpuMs + *s.uploadCpuMs;
        print(u"640x400 parts measured alone: grab %1 + encode %2 + upload %3 = %4 ms CPU"_s.arg(
            number(*s.grabCpuMs), number(*s.encodeCpuMs), number(*s.uploadCpuMs), number(parts)));
        if (parts > 0)
            cpuVsParts = *programCpuMs / parts;
    }
    std::optional<double> cpuVsPacedParts;
    if (programCpuMs && pacedPartsCpuMs && *pacedPartsCpuMs > 0)
        cpuVsPacedParts = *programCpuMs / *pacedPartsCpuMs;

    std::optional<double> stall;
    for (const SizeFigures& figures : all) {
        if (figures.stallMs)
            stall = std::max(stall.value_or(0), *figures.stallMs);
    }
    std::optional<double> growth;
    if (memory.after100Kb > 0 && memory.afterAllKb > 0)
        growth = 100.0 * double(memory.afterAllKb - memory.after100Kb) / double(memory.after100Kb);

    const auto ratioVsImport640 = ratio(s.importCurl, s.frame);
    const auto ratioVsMaim640 = ratio(s.maimCurl, s.frame);
    const auto ratioVsImport1080 = ratio(l.importCurl, l.frame);
    const auto ratioVsMaim1080 = ratio(l.maimCurl, l.frame);
    const auto grabVsMemcpy640 = ratio(s.grab, s.memcpy);
    const auto encodeVsQt640 = ratio(s.encode, s.qtEncode);

    print(QString());
    target(u"whole frame vs import | curl at 640x400 (times faster)"_s, ratioVsImport640,
           Bound::AtLeast, 50, u"x"_s);
    target(u"whole frame vs maim | curl at 640x400 (times faster)"_s, ratioVsMaim640,
           Bound::AtLeast, 10, u"x"_s);
    target(u"whole frame vs import | curl at 1920x1080 (times faster)"_s, ratioVsImport1080,
           Bound::AtLeast, 25, u"x"_s);
    target(u"whole frame vs maim | curl at 1920x1080 (times faster)"_s, ratioVsMaim1080,
           Bound::AtLeast, 10, u"x"_s);
    target(u"grab vs memcpy at 640x400"_s, grabVsMemcpy640, Bound::AtMost, 3, u"x"_s);
    target(u"encode vs Qt's default PNG writer at 640x400"_s, encodeVsQt640, Bound::AtMost, 0.4,
           u"x"_s);
    target(u"longest GUI-thread stall at 10 frames a second"_s, stall, Bound::Below, 16, u" ms"_s);
    target(u"resident memory growth, frame 100 to frame %1"_s.arg(memory.frames), growth,
           Bound::AtMost, 5, u" %"_s);
    target(u"encode CPU on the busy chart vs libpng level 1 at 640x400"_s, encoders.busyVsLibpng640,
           Bound::AtMost, 0.5, u"x"_s);
    target(u"encode CPU on noise vs libpng level 1 at 1920x1080"_s, encoders.noiseVsLibpng1080,
           Bound::AtMost, 0.5, u"x"_s);
    target(u"PNG size of the busy chart vs libpng level 1 at 640x400"_s,
           encoders.busySizeVsLibpng640, Bound::AtMost, 1.15, u"x"_s);
    target(u"cycle CPU, unchanged frame vs changed frame at 640x400"_s, cycleUnchangedVsChanged,
           Bound::AtMost, 0.1, u"x"_s);
    target(u"the program's CPU per frame vs its parts measured alone at 640x400"_s, cpuVsParts,
           Bound::AtMost, 1.3, u"x"_s);

    print(QString());
    for (const SizeFigures& figures : all) {
        const QString suffix = figures.size.width() <= 640 ? u"_640"_s : u"_1080"_s;
        const std::pair<QString, const std::optional<Stats>*> medians[] = {
            {u"grab_ms"_s, &figures.grab},
            {u"qt_grabwindow_ms"_s, &figures.qtGrab},
            {u"memcpy_ms"_s, &figures.memcpy},
            {u"encode_ms"_s, &figures.encode},
            {u"qt_default_png_ms"_s, &figures.qtEncode},
            {u"upload_ms"_s, &figures.upload},
            {u"http_exchange_ms"_s, &figures.exchange},
            {u"frame_ms"_s, &figures.frame},
            {u"import_curl_ms"_s, &figures.importCurl},
            {u"maim_curl_ms"_s, &figures.maimCurl},
        };
        for (const auto& [key, stats] : medians) {
            print(keyValue(key + suffix, *stats ? std::optional((*stats)->medianMs) : std::nullopt,
                           3));
        }
        if (figures.stallMs)
            print(keyValue(u"gui_stall_max_ms"_s + suffix, figures.stallMs, 2));
    }
    print(keyValue(u"ratio_vs_maim_curl_1080"_s, ratioVsMaim1080, 2));
    print(keyValue(u"grab_vs_memcpy_1080"_s, ratio(l.grab, l.memcpy), 2));
    print(keyValue(u"grab_vs_qt_grabwindow_640"_s, ratio(s.grab, s.qtGrab), 2));
    print(keyValue(u"encode_vs_qt_default_1080"_s, ratio(l.encode, l.qtEncode), 2));
    print(keyValue(u"rss_kb_100"_s, double(memory.after100Kb), 0));
    if (memory.frames != 100)
        print(keyValue(u"rss_kb_%1"_s.arg(memory.frames), double(memory.afterAllKb), 0));
    print(keyValue(u"ratio_vs_import_curl_640"_s, ratioVsImport640, 2));
    print(keyValue(u"ratio_vs_maim_curl_640"_s, ratioVsMaim640, 2));
    print(keyValue(u"ratio_vs_import_curl_1080"_s, ratioVsImport1080, 2));
    print(keyValue(u"grab_vs_memcpy_640"_s, grabVsMemcpy640, 2));
    print(keyValue(u"encode_vs_qt_default_640"_s, encodeVsQt640, 2));
    print(keyValue(u"gui_stall_max_ms"_s, stall, 2));
    print(keyValue(u"rss_growth_pct"_s, growth, 2));
    print(keyValue(u"encode_busy_vs_libpng1_640"_s, encoders.busyVsLibpng640, 2));
    print(keyValue(u"encode_noise_vs_libpng1_1080"_s, encoders.noiseVsLibpng1080, 2));
    print(keyValue(u"png_size_busy_vs_libpng1_640"_s, encoders.busySizeVsLibpng640, 2));
    print(keyValue(u"cycle_cpu_unchanged_vs_changed_640"_s, cycleUnchangedVsChanged, 2));
    print(keyValue(u"cpu_per_frame_vs_parts_640"_s, cpuVsParts, 2));
    print(keyValue(u"cpu_per_frame_vs_paced_parts_640"_s, cpuVsPacedParts, 2));
    return 0;
}
