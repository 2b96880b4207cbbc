// The capture loop end to end: screen sources (Xvfb and fixed pictures), the local analysis server
// on 127.0.0.1 and the signal file in a temporary home. Runs without a credential store (see
// CMakeLists.txt), so the key lives in memory.
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "png/png_encoder.h"
#include "screen/null_screen_source.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/fixed_picture_source.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "x11_screen_painter.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kDot = u" \u00B7 "_s;
constexpr int kWaitMs = 20000;

QByteArray signalFileText() {
    QFile file(SignalFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A screen whose grabs hand back a picture that cannot be encoded (once), or no display at all.
class AwkwardSource : public ScreenSource {
public:
    bool noDisplays = false;
    std::atomic<int> unencodable{0};

    DisplayList displays() override {
        if (noDisplays)
            return QList<DisplayInfo>();
        return QList<DisplayInfo>{{u"test"_s, QRect(0, 0, 100, 100)}};
    }
    GrabResult grab(const DisplayInfo&, const QRectF&, QSize size) override {
        if (unencodable.fetch_sub(1) > 0)
            return QImage();
        return pictures::solid(size, Qt::darkGreen);
    }
};

// Hands out the given pictures one grab each (a null one: that grab fails), then fails every grab.
// A picture after the first waits for a permit in counted, which the test gives once the frame
// before it is counted: each frame then meets the one before it as the previous frame.
class PictureSequenceSource : public ScreenSource {
public:
    explicit PictureSequenceSource(QList<QImage> pictures) : m_pictures(std::move(pictures)) {}

    QSemaphore counted;

    DisplayList displays() override {
        return QList<DisplayInfo>{{u"test"_s, QRect(0, 0, 100, 100)}};
    }
    GrabResult grab(const DisplayInfo&, const QRectF&, QSize) override {
        QImage picture;
        bool waits = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_next == m_pictures.size())
                return ScreenError{u"test: no pictures left"_s, u"No pictures left."_s};
            picture = m_pictures[m_next++];
            waits = !picture.isNull() && m_handedOut++ > 0;
        }
        if (picture.isNull())
            return ScreenError{u"test: grab refused"_s, u"The grab was refused."_s};
        if (waits)
            counted.tryAcquire(1, kWaitMs);
        return picture;
    }

private:
    QMutex m_mutex;
    QList<QImage> m_pictures;
    qsizetype m_next = 0;
    int m_handedOut = 0;
};

// The program's encoder, counting its calls (made on workers).
struct CountingEncoder {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    PngEncoder encoder() const {
        return [calls = calls](const QImage& image) {
            ++*calls;
            return encodePng(image);
        };
    }
};

QImage withPixel(const QImage& image, QPoint at, QRgb colour) {
    QImage changed = image.copy();
    changed.setPixel(at, colour);
    return changed;
}

} // namespace

class TestCaptureService : public QObject {
    Q_OBJECT

    SecretStore m_secrets{u"sovra-capture-capture-test"_s, u"api_key"_s};
    Config m_config{m_secrets};
    std::unique_ptr<LocalAnalysisServer> m_server;

    void startWith(CaptureService& capture, const QRectF& region, double interval = 0.1) {
        m_config.setIntervalSec(interval);
        capture.startCapture(m_config, region);
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        m_config.setServerURL(m_server->baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        QDir(QDir::homePath() + u"/Library"_s).removeRecursively();
    }

    void cleanup() { m_server.reset(); }

    void tickIntervals_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("3 s") << 3.0 << qint64(3000);
        QTest::newRow("1.5 s") << 1.5 << qint64(1500);
        QTest::newRow("below the floor") << 0.001 << qint64(100);
        QTest::newRow("zero") << 0.0 << qint64(100);
        QTest::newRow("negative") << -4.0 << qint64(100);
        QTest::newRow("nan") << qQNaN() << qint64(100);
        QTest::newRow("infinite") << qInf() << qint64(100);
        QTest::newRow("beyond a timer") << 1e12 << qint64(std::numeric_limits<int>::max());
    }

    void tickIntervals() {
        QFETCH(double, seconds);
        QFETCH(qint64, ms);
        QCOMPARE(CaptureService::tickInterval(seconds).count(), ms);
    }

    void initialState() {
        CaptureService capture(std::make_shared<AwkwardSource>());
        QCOMPARE(capture.isRunning(), false);
        QCOMPARE(capture.screenshotCount(), 0);
        QCOMPARE(capture.lastSignal(), u"HOLD"_s);
        QCOMPARE(capture.errorMessage(), QString());
        QCOMPARE(capture.bridge().lastSignal(), u"Waiting\u2026"_s);
    }

    // Two displays side by side on one desktop picture whose every pixel differs; the right one
    // has two pixels per point. The grab reads the display chosen, converts points to its pixels
    // and sends one pixel per point.
    void theChosenDisplayIsReadAtItsScale_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QRect>("pixels"); // on the desktop picture
        QTest::newRow("first by name")
            << u"LEFT"_s << 1.0 << QRectF(10, 20, 64, 40) << QRect(10, 20, 64, 40);
        QTest::newRow("no name: the first")
            << QString() << 1.0 << QRectF(10, 20, 64, 40) << QRect(10, 20, 64, 40);
        QTest::newRow("second at scale 2")
            << u"RIGHT"_s << 2.0 << QRectF(10, 20, 64, 40) << QRect(320 + 20, 40, 128, 80);
        QTest::newRow("second at scale 1.5")
            << u"RIGHT"_s << 1.5 << QRectF(10, 20, 64, 40) << QRect(320 + 15, 30, 96, 60);
        QTest::newRow("second dragged up-left at scale 2")
            << u"RIGHT"_s << 2.0 << QRectF(74, 60, -64, -40) << QRect(320 + 20, 40, 128, 80);
    }

    void theChosenDisplayIsReadAtItsScale() {
        QFETCH(QString, display);
        QFETCH(double, scale);
        QFETCH(QRectF, region);
        QFETCH(QRect, pixels);
        const QImage desktop = pictures::unique(QSize(960, 400));
        auto source = std::make_shared<FixedPictureSource>(
            desktop, QList<DisplayInfo>{{u"LEFT"_s, QRect(0, 0, 320, 200)},
                                        {u"RIGHT"_s, QRect(320, 0, 640, 400)}});
        CaptureService capture(source);
        DisplayChoice choice;
        choice.name = display;
        choice.order = display == u"RIGHT"_s ? 1 : 0;
        choice.screenNames = {u"LEFT"_s, u"RIGHT"_s};
        choice.scale = scale;
        m_config.setIntervalSec(0.1);
        capture.setKeepsSentFrames(true);
        capture.startCapture(m_config, region, choice);
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->received().isEmpty(), kWaitMs);
        capture.stopCapture();
        const QImage part = desktop.copy(pixels);
        const QImage expected = scale == 1.0 ? part
                                             : part.scaled(QSize(64, 40), Qt::IgnoreAspectRatio,
                                                           Qt::SmoothTransformation);
        QCOMPARE(pictures::uploadedImage(m_server->received().first().body)
                     .convertToFormat(QImage::Format_RGB32),
                 expected);
        // The preview shows the pixels the server decodes from the bytes it received.
        QTRY_VERIFY_WITH_TIMEOUT(!capture.lastFrame().isNull(), kWaitMs);
        QCOMPARE(capture.lastFrame().convertToFormat(QImage::Format_RGB32),
                 pictures::uploadedImage(m_server->received().last().body)
                     .convertToFormat(QImage::Format_RGB32));
    }

    // A display unplugged while capturing: a clear error, and no grab of another display.
    void aDisplayNoLongerConnectedIsAnError() {
        auto source = std::make_shared<FixedPictureSource>(
            pictures::unique(QSize(320, 200)),
            QList<DisplayInfo>{{u"LEFT"_s, QRect(0, 0, 320, 200)}});
        CaptureService capture(source);
        DisplayChoice choice;
        choice.name = u"RIGHT"_s;
        choice.order = 1;
        choice.screenNames = {u"LEFT"_s, u"RIGHT"_s};
        StdoutCapture out;
        m_config.setIntervalSec(0.1);
        capture.startCapture(m_config, QRectF(0, 0, 10, 10), choice);
        QTRY_COMPARE_WITH_TIMEOUT(
            capture.errorMessage(),
            u"Screen capture failed: The display \"RIGHT\" is no longer connected."_s, kWaitMs);
        capture.stopCapture();
        QVERIFY(out.text().contains("display \"RIGHT\" is not among the displays (\"LEFT\")"));
        QCOMPARE(source->grabCount(), 0);
        QVERIFY(m_server->received().isEmpty());
    }

    // A grab held up (as by a portal dialog left open) holds only the screen's own thread: the
    // shared pool still runs two tasks side by side.
    void aStuckGrabLeavesTheSharedPoolFree() {
        auto held = std::make_shared<QSemaphore>();
        auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(64, 48)));
        source->setGrabHook([held] { held->acquire(); });
        CaptureService capture(source);
        m_config.setIntervalSec(0.1);
        capture.startCapture(m_config, QRectF(0, 0, 16, 16));
        QTRY_COMPARE_WITH_TIMEOUT(source->grabCount(), 1, kWaitMs);

        QThreadPool& shared = *QThreadPool::globalInstance();
        const int threads = shared.maxThreadCount();
        shared.setMaxThreadCount(2);
        std::atomic<int> arrived{0};
        const auto meet = [&arrived] { // true once both tasks run at the same time
            ++arrived;
            const QDeadlineTimer bound(10000);
            while (arrived.load() < 2 && !bound.hasExpired())
                QThread::msleep(1);
            return arrived.load() >= 2;
        };
        QFuture<bool> first = QtConcurrent::run(&shared, meet);
        QFuture<bool> second = QtConcurrent::run(&shared, meet);
        const bool met = first.result() && second.result();
        shared.setMaxThreadCount(threads);
        capture.stopCapture();
        source->setGrabHook({});
        held->release(); // the grab held ends
        QVERIFY(met);
    }

    void oneFrameFromScreenToSignalFile() {
        if (!insideIsolatedSession())
            QSKIP("paints over the whole screen; runs inside scripts/test");
        X11ScreenPainter painter;
        QVERIFY2(painter.problem().isEmpty(), qPrintable(painter.problem()));
        const QImage screen = pictures::unique(painter.screenSize());
        painter.paint(screen);
        auto connected = X11ScreenSource::connect();
        QVERIFY(std::holds_alternative<std::unique_ptr<X11ScreenSource>>(connected));
        CaptureService capture(std::shared_ptr<ScreenSource>(
            std::get<std::unique_ptr<X11ScreenSource>>(std::move(connected))));

        m_server->enqueueReply({200, R"({"signal":"sell","rule_name":"R2"})"});
        StdoutCapture out;
        startWith(capture, QRectF(200, 150, 64, 40));
        QCOMPARE(capture.screenshotCount(), 0); // nothing at Start itself
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        capture.stopCapture();

        QCOMPARE(capture.lastSignal(), u"sell"_s + kDot + u"HTTP 200"_s + kDot + u"R2"_s);
        // The frame is counted once its reply is published; the file follows on the writer thread.
        QTRY_COMPARE_WITH_TIMEOUT(signalFileText(), QByteArray("SELL"), kWaitMs);
        QCOMPARE(capture.errorMessage(), QString());
        const QImage uploaded = pictures::uploadedImage(m_server->received().first().body);
        QCOMPARE(uploaded.size(), QSize(64, 40));
        QCOMPARE(uploaded.convertToFormat(QImage::Format_RGB32),
                 screen.copy(200, 150, 64, 40).convertToFormat(QImage::Format_RGB32));
        QVERIFY(out.text().contains("Screen recording permission granted: 1 displays"));
    }

    void pixelSizeFollowsTheRectangle_data() {
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QSize>("size");
        QTest::newRow("0.4 x -3") << QRectF(10, 10, 0.4, -3) << QSize(1, 3);
        QTest::newRow("640.9 wide") << QRectF(0, 0, 640.9, 2) << QSize(640, 2);
        QTest::newRow("negative width") << QRectF(50, 50, -20, 10) << QSize(20, 10);
    }

    void pixelSizeFollowsTheRectangle() {
        QFETCH(QRectF, region);
        QFETCH(QSize, size);
        CaptureService capture(
            std::make_shared<FixedPictureSource>(pictures::unique(QSize(800, 600))));
        startWith(capture, region);
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        capture.stopCapture();
        QCOMPARE(pictures::uploadedImage(m_server->received().first().body).size(), size);
        QVERIFY(capture.lastFrame().isNull()); // nobody asked for the frames sent to be decoded
    }

    void unusableRectangleFailsLikeAGrab() {
        CaptureService capture(
            std::make_shared<FixedPictureSource>(pictures::unique(QSize(100, 100))));
        StdoutCapture out;
        startWith(capture, QRectF(0, 0, qInf(), 10));
        QTRY_VERIFY_WITH_TIMEOUT(capture.errorMessage().startsWith(u"Screen capture failed: "_s),
                                 kWaitMs);
        capture.stopCapture();
        QCOMPARE(capture.screenshotCount(), 0);
        QVERIFY(out.text().contains("Screen capture failed: "));
        QCOMPARE(m_server->received().size(), 0);
    }

    void slowGrabDropsTicksInsteadOfQueueing() {
        auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(100, 100)));
        QSemaphore gate;
        std::atomic<bool> holding = true;
        source->setGrabHook([&] {
            if (holding)
                gate.acquire();
        });
        CaptureService capture(source);
        int grabsAtFirstFrame = -1;
        connect(&capture, &CaptureService::screenshotCountChanged, this, [&] {
            if (capture.screenshotCount() == 1)
                grabsAtFirstFrame = source->grabCount();
        });
        startWith(capture, QRectF(0, 0, 10, 10), 0.3);
        QTRY_COMPARE_WITH_TIMEOUT(source->grabCount(), 1, kWaitMs);
        QTest::qWait(1000); // about three ticks pass while the grab hangs
        QCOMPARE(source->grabCount(), 1);

        holding = false;
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(grabsAtFirstFrame >= 0, true, kWaitMs);
        capture.stopCapture();
        // Saved-up ticks would have started three grabs at once when the held one ended; at most
        // the one regular tick that may fall before the frame is counted is allowed.
        QVERIFY2(grabsAtFirstFrame <= 2, qPrintable(QString::number(grabsAtFirstFrame)));
    }

    // The memory kept for the next frame is freed once the capture is stopped and its last cycle
    // is over, not while that cycle may still want it.
    void stopDuringAnUploadStillCountsIt() {
        ScriptedReply slow{200, R"({"signal":"BUY"})"};
        slow.delay = 500ms;
        m_server->enqueueReply(slow);
        auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(100, 100)));
        CaptureService capture(source);
        startWith(capture, QRectF(0, 0, 10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->received().size(), 1, kWaitMs);
        capture.stopCapture();
        QCOMPARE(capture.isRunning(), false);
        QCOMPARE(source->releaseCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        QCOMPARE(capture.lastSignal(), u"BUY"_s + kDot + u"HTTP 200"_s);
        QTRY_COMPARE_WITH_TIMEOUT(source->releaseCount(), 1, kWaitMs);
        QCOMPARE(m_server->received().size(), 1); // and no tick after Stop
    }

    void startResetsCountAndErrorButKeepsTheSignal() {
        auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(100, 100)));
        CaptureService capture(source);
        m_server->enqueueReply({200, R"({"signal":"SELL"})"});
        // One grab gives a frame per Start, so no later upload can replace the signal it brings.
        auto framesLeft = std::make_shared<std::atomic<int>>(1);
        const ScreenError refused{u"test: grab refused"_s, u"The grab was refused."_s};
        FixedPictureSource* raw = source.get();
        source->setGrabHook([raw, framesLeft, refused] {
            raw->setGrabError(framesLeft->fetch_sub(1) > 0 ? std::nullopt : std::optional(refused));
        });
        startWith(capture, QRectF(0, 0, 10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(capture.errorMessage(),
                                  u"Screen capture failed: The grab was refused."_s, kWaitMs);
        capture.stopCapture();
        const QString signal = capture.lastSignal();
        QVERIFY(signal.startsWith(u"SELL"_s));

        ScriptedReply slow{200, R"({"signal":"BUY"})"};
        slow.delay = 300ms;
        m_server->enqueueReply(slow);
        framesLeft->store(1);
        startWith(capture, QRectF(0, 0, 10, 10));
        QCOMPARE(capture.screenshotCount(), 0);
        QCOMPARE(capture.errorMessage(), QString());
        QCOMPARE(capture.lastSignal(), signal);
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        QVERIFY(capture.lastSignal().startsWith(u"BUY"_s));
        capture.stopCapture();
    }

    void aFrameThatCannotBeEncodedIsNotCounted() {
        auto source = std::make_shared<AwkwardSource>();
        source->unencodable = 1;
        CaptureService capture(source);
        StdoutCapture out;
        startWith(capture, QRectF(0, 0, 10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        capture.stopCapture();
        QVERIFY(out.lines().contains("Failed to convert image"));
        QCOMPARE(m_server->received().size(), 1); // only the frame that encoded went out
        QCOMPARE(capture.errorMessage(), QString());
    }

    void noDisplaysIsAConsoleLineOnly() {
        auto source = std::make_shared<AwkwardSource>();
        source->noDisplays = true;
        CaptureService capture(source);
        StdoutCapture out;
        startWith(capture, QRectF(0, 0, 10, 10));
        QTRY_VERIFY_WITH_TIMEOUT(out.lines().contains("No displays available to capture"), kWaitMs);
        capture.stopCapture();
        QVERIFY(out.lines().contains("Screen recording permission granted: 0 displays"));
        QCOMPARE(capture.errorMessage(), QString());
        QCOMPARE(capture.screenshotCount(), 0);
    }

    void withoutADisplayTheUserIsToldWhatToDo() {
        CaptureService capture(std::make_shared<NullScreenSource>(u"DISPLAY is not set"_s));
        StdoutCapture out;
        startWith(capture, QRectF(0, 0, 10, 10), 5); // the probe answers long before the tick
        QTRY_COMPARE_WITH_TIMEOUT(capture.errorMessage(),
                                  u"No screen to capture: start the program in a desktop session "
                                  u"(neither DISPLAY nor WAYLAND_DISPLAY is set)"_s,
                                  kWaitMs);
        QVERIFY(out.text().contains("Screen recording permission error: "));

        startWith(capture, QRectF(0, 0, 10, 10)); // now the ticks come quickly
        QTRY_VERIFY_WITH_TIMEOUT(capture.errorMessage().startsWith(u"Screen capture failed: "_s),
                                 kWaitMs);
        capture.stopCapture();
        QVERIFY(out.text().contains("Screen capture failed: "));
        QCOMPARE(capture.isRunning(), false);
        QCOMPARE(capture.screenshotCount(), 0);
    }

    void unreachableServerStillCountsTheFrame() {
        m_server.reset();
        CaptureService capture(
            std::make_shared<FixedPictureSource>(pictures::unique(QSize(100, 100))));
        startWith(capture, QRectF(0, 0, 10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        capture.stopCapture();
        QVERIFY2(capture.lastSignal().startsWith(u"Error: "_s), qPrintable(capture.lastSignal()));
        QCOMPARE(capture.bridge().frames(), 0);
    }

    // Between two price ticks the chart does not change: a frame with the previous frame's pixels
    // uploads the previous PNG byte for byte without another encode; any change is encoded
    // afresh. Every picture is a copy of its own, so equal pixels never share memory.
    void identicalFramesReuseTheirPng_data() {
        QTest::addColumn<QList<QImage>>("frames"); // a null picture: that grab fails
        QTest::addColumn<int>("encodes");

        const QImage wide = pictures::unique(QSize(41, 30));
        const QImage chart = wide.copy(0, 0, 40, 30);
        const QRgb other = qRgb(1, 2, 3);
        QTest::newRow("same pixels") << QList{chart.copy(), chart.copy(), chart.copy()} << 1;
        QTest::newRow("first pixel changed")
            << QList{chart.copy(), withPixel(chart, {0, 0}, other)} << 2;
        QTest::newRow("middle pixel changed")
            << QList{chart.copy(), withPixel(chart, {20, 15}, other)} << 2;
        QTest::newRow("last pixel changed")
            << QList{chart.copy(), withPixel(chart, {39, 29}, other)} << 2;
        QTest::newRow("changed and back")
            << QList{chart.copy(), withPixel(chart, {39, 29}, other), chart.copy()} << 3;
        QTest::newRow("one column wider") << QList{chart.copy(), wide.copy()} << 2;
        QTest::newRow("one row shorter") << QList{chart.copy(), chart.copy(0, 0, 40, 29)} << 2;
        QTest::newRow("failed grab between same pixels")
            << QList{chart.copy(), QImage(), chart.copy()} << 1;
    }

    void identicalFramesReuseTheirPng() {
        QFETCH(QList<QImage>, frames);
        QFETCH(int, encodes);
        auto source = std::make_shared<PictureSequenceSource>(frames);
        CountingEncoder counting;
        CaptureService capture(source, counting.encoder());
        connect(&capture, &CaptureService::screenshotCountChanged, this, [&] {
            if (capture.screenshotCount() > 0)
                source->counted.release();
        });
        const qsizetype expected = frames.size() - frames.count(QImage());
        startWith(capture, QRectF(0, 0, 40, 30));
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), expected, kWaitMs);
        capture.stopCapture();

        QCOMPARE(counting.calls->load(), encodes);
        const QList<ReceivedRequest> received = m_server->received();
        QCOMPARE(received.size(), expected);
        qsizetype upload = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            if (frames[i].isNull())
                continue;
            const QByteArray png = pictures::uploadedPng(received[upload].body);
            QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32),
                     frames[i].convertToFormat(QImage::Format_RGB32));
            // A reused PNG is what a fresh encode of this frame gives.
            QCOMPARE(png, std::get<QByteArray>(encodePng(frames[i])));
            ++upload;
        }
        if (encodes == 1)
            QCOMPARE(pictures::uploadedPng(received.last().body),
                     pictures::uploadedPng(received.first().body));
    }

    void startWhileRunningLeavesOneTimer() {
        auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(100, 100)));
        CaptureService capture(source);
        startWith(capture, QRectF(0, 0, 10, 10), 0.2);
        startWith(capture, QRectF(0, 0, 10, 10), 0.2);
        QTRY_COMPARE_WITH_TIMEOUT(capture.screenshotCount(), 1, kWaitMs);
        capture.stopCapture();
        const int grabs = source->grabCount();
        QTest::qWait(500); // an old timer left running would keep grabbing
        QCOMPARE(source->grabCount(), grabs);
    }
};

SOVRA_TEST_MAIN(QGuiApplication, TestCaptureService)
#include "test_capture_service.moc"
