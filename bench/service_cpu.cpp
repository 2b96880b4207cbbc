/*
 * Measures whole frames through CaptureService, and the CPU time of such frames, of single cycles
 * driven by hand and of a bare thread hand-off. The runs through the service spin a local event
 * loop until the frame count passes the number asked for or a deadline ends it, and leave the
 * first frame out as warm-up. TickWatch notes the timer's ticks; TickedSource stores the latest
 * one with each grab and can alter a pixel so that frames differ. These runs set the shared
 * config's interval to 0.1 s and leave it there.
 */
#include "service_cpu.h"

#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#if __has_include("capture/chart_ticks.h")
#include "capture/chart_lane.h"
#include "capture/chart_ticks.h"
#include "capture/screen_pass.h"
#endif
#include "capture/frame_reuse.h"
#include "png/png_encoder.h"
#include "stall_probe.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QMutex>
#include <QTimer>
#include <QtConcurrent>
#include <atomic>
#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Records when the service's timer fires: its timer events, seen before the timer handles them.
class TickWatch : public QObject {
public:
    // Written on the timer's thread and read wherever a grab runs, hence atomic; 0 means no tick
    // has been seen yet.
    std::atomic<qint64> lastTickNs{0};
    int ticks = 0;

protected:
    // Qt calls an event filter before the watched object gets the event, so the time is stored
    // before the grab that this tick starts can read it. Returning false lets the event go on to
    // the timer; true would swallow the tick.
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
            // The lock covers only the bookkeeping, so takeStart() and grabs() need not wait for a
            // grab under way. Each grab adds one entry, a failed one too.
            QMutexLocker lock(&m_mutex);
            m_starts.append(m_watch.lastTickNs.load());
            grab = ++m_grabs;
        }
        GrabResult grabbed = m_inner->grab(display, rect, pixelSize);
        // Odd grabs flip the lowest blue bit of the top-left pixel, even ones leave it. On a still
        // screen grabs 1, 2 and 3 come out flipped, plain, flipped, so neighbours differ although
        // 1 and 3 are alike.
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
    // A reference, so the watch must outlive this source; the measurements declare it first.
    const TickWatch& m_watch;
    bool m_changing;
    mutable QMutex m_mutex;
    QList<qint64> m_starts;
    int m_grabs = 0;
};

} // namespace

void measureService(const Stage& stage, SizeFigures& figures, int frames) {
    const QString size = sizeText(figures.size);
    TickWatch watch;
    auto source = std::make_shared<TickedSource>(stage.source, watch, true);
    CaptureService capture(source);
    QList<double> ms;
    QEventLoop loop;
    QObject::connect(&capture, &CaptureService::screenshotCountChanged, &loop, [&] {
        // A count of 0 must not use up a start, or later frames would be paired with the wrong
        // tick.
        if (capture.screenshotCount() == 0) // Start resets it
            return;
        const qint64 end = nowNs();
        // Starts and counted frames are paired first in, first out, so the first frame takes its
        // start too, though its time is dropped. A start of 0 is a grab made before the watch saw
        // a tick. A tick at 5,000,000 ns whose frame is counted at 42,000,000 ns adds 37 ms.
        const std::optional<qint64> start = source->takeStart();
        if (start && *start > 0 && capture.screenshotCount() > 1)
            ms.append(double(end - *start) / 1e6);
        if (capture.screenshotCount() > frames)
            loop.quit();
    });

    stage.config->setIntervalSec(0.1);
    StallProbe probe;
    probe.start();
    capture.startCapture(*stage.config, regionOf(figures.size));
#if __has_include("capture/chart_ticks.h")
    // Every chart ticks on the one clock's timer.
    auto* timer = ChartTicks::shared().findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
#else // an engine from before the charts' clock: the service's own timer
    auto* timer = capture.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
#endif
    // Without the timer no tick would be seen and every start would stay 0, so the run ends here
    // and leaves figures.frame and figures.stallMs as they were.
    if (!timer) {
        probe.stop();
        capture.stopCapture();
        print(
            u"%1 the charts' clock: its timer cannot be found; no whole-frame figures"_s.arg(size));
        return;
    }
    timer->installEventFilter(&watch);
    // Three times the nominal duration plus 10 s, so that a capture that stops counting cannot
    // hang the run: with a 100 ms minimum interval, 50 frames get 100 ms x 51 x 3 + 10 s = 25.3 s.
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
              .arg(StallProbe::kPeriod.count())
              .arg(number(*figures.stallMs, 2)));
}

std::optional<double> measureProgramCpu(const Stage& stage, QSize size, int frames, bool preview) {
    TickWatch watch;
    auto source = std::make_shared<TickedSource>(stage.source, watch, true);
    CaptureService capture(source);
    capture.setKeepsSentFrames(preview);
    QEventLoop loop;
    double startCpu = 0;
    double preciseStartCpu = 0;
    QObject::connect(&capture, &CaptureService::screenshotCountChanged, &loop, [&] {
        // With frames = 100 the baseline is read at count 1 and the loop quits at 101, which
        // leaves 100 frames between the two readings.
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
    // Read before stopCapture(), so that winding the service down is not charged to the frames.
    const double cpu = processCpuMs() - startCpu;
    const double preciseCpu = preciseProcessCpuMs() - preciseStartCpu;
    const qint64 counted = capture.screenshotCount() - 1;
    capture.stopCapture();
    waitOnEvents(500ms);
    // What this process spends with nothing to capture, for as long as a frame's interval.
    const double idleStart = preciseProcessCpuMs();
    waitOnEvents(2s);
    // The 2 s wait holds twenty spans of 100 ms: 3 ms spent in it gives 0.15 ms.
    const double idlePer100Ms = (preciseProcessCpuMs() - idleStart) / 20;
    // startCpu still at 0 means that no first frame came; counted below 1, that no second one did.
    // A run the deadline cuts short later is averaged over the frames it did count.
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

// The two result() calls block this thread until the worker is done, while QCoro::waitFor runs an
// event loop, so events are still handled during the upload.
bool runServiceCycle(const Stage& stage, QSize size, TradeBridge& bridge,
                     std::optional<EncodedFrame>& previous) {
    static const PngEncoder encoder = [](const QImage& image) { return encodePng(image); };
    const GrabResult grabbed =
        QtConcurrent::run(&grabFrame, stage.source, stage.display, regionOf(size), size).result();
    const auto* image = std::get_if<QImage>(&grabbed);
    if (!image)
        return false;
    // QtConcurrent::run copies its arguments, so the worker compares with its own copy of
    // previous. The caller's is replaced only once a new frame is at hand; a failed cycle leaves
    // the last good one for the next comparison.
    std::variant<EncodedFrame, EncodeFailure> encoded =
        QtConcurrent::run(&encodeOrReuse, *image, previous, encoder).result();
    auto* frame = std::get_if<EncodedFrame>(&encoded);
    if (!frame)
        return false;
    previous = std::move(*frame);
    QCoro::waitFor(bridge.sendFrame(previous->png, *stage.config));
    return true;
}

std::optional<double> measureCycleCpu(const Stage& stage, QSize size, int cycles, bool keep) {
    TickWatch watch;
    std::shared_ptr<ScreenSource> source =
        keep ? stage.source : std::make_shared<TickedSource>(stage.source, watch, true);
    CaptureService capture(source);
    QEventLoop loop;
    double startCpu = 0;
    QObject::connect(&capture, &CaptureService::screenshotCountChanged, &loop, [&] {
        if (capture.screenshotCount() == 1) // the first cycle warms up and fills the last frame
            startCpu = preciseProcessCpuMs();
        if (capture.screenshotCount() > cycles)
            loop.quit();
    });
    stage.config->setIntervalSec(0.1);
    capture.startCapture(*stage.config, regionOf(size));
    QTimer::singleShot(CaptureService::kMinimumInterval * (cycles + 1) * 3 + 10s, &loop,
                       &QEventLoop::quit);
    loop.exec();
    const double cpu = preciseProcessCpuMs() - startCpu;
    const qint64 counted = capture.screenshotCount() - 1;
    // Stricter than measureProgramCpu(): an error message or a single missing cycle, say 49 of 50
    // at the deadline, makes the run a failure. Its average is still printed if any cycle was
    // counted, but nothing is returned.
    const bool failed = !capture.errorMessage().isEmpty() || counted < cycles;
    capture.stopCapture();
    waitOnEvents(300ms);
    if (counted < 1 || startCpu <= 0)
        return std::nullopt;
    const double perCycle = cpu / double(counted);
    print(u"%1 busy chart through CaptureService at 10 fps, %2: %3 ms CPU per cycle over %4 "
          u"cycles%5"_s
              .arg(sizeText(size), keep ? u"the unchanged PNG reused"_s : u"every frame encoded"_s,
                   number(perCycle))
              .arg(counted)
              .arg(failed ? u"; error: "_s + capture.errorMessage() : QString()));
    return failed ? std::nullopt : std::optional(perCycle);
}

#if __has_include("capture/screen_pass.h")
// Runs cycles + 1 passes: with cycles = 20, pass 0 comes before the CPU baseline and passes 1 to
// 20 are divided by 20. cycles must be at least 1, as the baseline is read in pass 1.
std::optional<double> measurePassCycleCpu(const Stage& stage, QSize size, int cycles) {
    static const PngEncoder encoder = [](const QImage& image) { return encodePng(image); };
    TradeBridge bridge;
    QObject owner;
    auto lane = std::make_shared<ChartLane>(&owner);
    CaptureTarget target;
    target.region = regionOf(size);
    target.display.name = stage.display.name;
    int failed = 0;
    double startCpu = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        if (cycle == 1)
            startCpu = preciseProcessCpuMs(); // the first cycle warms up and fills the last frame
        ChartGrab grab;
        grab.source = stage.source;
        grab.target = target;
        grab.encoder = encoder;
        grab.lane = lane;
        grab.order = bridge.frameOrder(*stage.config);
        const quint64 number = bridge.numberFrame();
        QEventLoop loop;
        std::optional<TickReport> ended;
        // Reports that do not end the tick are passed over; the closing one is kept and ends the
        // wait. A quit() before exec() has no effect, so the closing report has to arrive after
        // runScreenPass() has returned.
        grab.report = [&](const TickReport& report) {
            if (report.ends) {
                ended = report;
                loop.quit();
            }
        };
        lane->isCapturing.store(true);
        runScreenPass({grab});
        loop.exec();
        // Without an upload and a result there is no reply to handle. One such pass, the warm-up
        // included, makes the function return nothing, so its shortened work never passes for a
        // cheap cycle.
        if (!ended || !ended->uploaded || !ended->result) {
            ++failed;
            continue;
        }
        // As the capture answers a frame: published at once, the signal file handed on.
        QCoro::waitFor(bridge.answerFrame(ended->result, ended->terminals, {}, number,
                                          TradeBridge::FileStep::Started));
        // The reply handled as a chart's session handles it: the status file rewritten too.
        RunStatus status;
        status.word = bridge.signalDestinations().lastWord();
        status.replyUnixMs = QDateTime::currentMSecsSinceEpoch();
        status.http = ended->result->status;
        status.state = "running";
        QCoro::waitFor(bridge.signalDestinations().writeStatus(status, ended->terminals));
    }
    lane->disown();
    const double perCycle = (preciseProcessCpuMs() - startCpu) / cycles;
    print(u"%1 busy chart, the engine's screen pass and reply back to back (signal and status "
          u"files written), the unchanged PNG reused: %2 ms CPU per cycle over %3 cycles%4"_s
              .arg(sizeText(size), number(perCycle))
              .arg(cycles)
              .arg(failed ? u"; %1 failed"_s.arg(failed) : QString()));
    return failed ? std::nullopt : std::optional(perCycle);
}
#else // an engine from before the screen pass
std::optional<double> measurePassCycleCpu(const Stage&, QSize, int) {
    return std::nullopt;
}
#endif

std::optional<double> measureWorkerCycleCpu(const Stage& stage, QSize size, int cycles) {
    TradeBridge bridge;
    // Empty in cycle 0, which therefore has to encode; later cycles hand the last frame back in
    // for comparison.
    std::optional<EncodedFrame> previous;
    int failed = 0;
    double startCpu = 0;
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        if (cycle == 1)
            startCpu = preciseProcessCpuMs(); // the first cycle warms up and fills previous
        if (!runServiceCycle(stage, size, bridge, previous))
            ++failed;
    }
    const double perCycle = (preciseProcessCpuMs() - startCpu) / cycles;
    print(u"%1 busy chart, grab on a worker + reuse on a worker + sendFrame back to back: %2 ms "
          u"CPU per cycle over %3 cycles%4"_s.arg(sizeText(size), number(perCycle))
              .arg(cycles)
              .arg(failed ? u"; %1 failed"_s.arg(failed) : QString()));
    return failed ? std::nullopt : std::optional(perCycle);
}

void measureHandOffCpu(int handOffs) {
    double cpu = 0;
    for (int i = 0; i < handOffs; ++i) {
        // The quiet lies before the first clock reading, so only the wake-up, the empty task and
        // the way back are counted.
        waitOnEvents(20ms);
        QEventLoop loop;
        QFutureWatcher<void> watcher;
        // Connected before setFuture(), since an empty task may be done at once; the watcher
        // reports through this thread's event loop, so the signal arrives once exec() runs.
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
