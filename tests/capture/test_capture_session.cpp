// The engine of one run, as the window and a run without one both use it: how a Start finds the
// region's display among the screens it is handed, and the signal word it publishes from the
// replies of the local analysis server on 127.0.0.1. The key lives in memory (see CMakeLists.txt).
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "terminals/status_file.h"

#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 20000;

QByteArray readStatus() {
    QFile file(QFile::decodeName(statusFileBeside(QFile::encodeName(SignalFile::defaultPath()))));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kDot = u" \u00B7 "_s;

// Two displays side by side on one picture, each a solid colour.
std::shared_ptr<FixedPictureSource> twoDisplays() {
    QImage desktop(400, 200, QImage::Format_RGB32);
    desktop.fill(Qt::red);
    for (int y = 0; y < 200; ++y) {
        for (int x = 200; x < 400; ++x)
            desktop.setPixel(x, y, qRgb(0, 0, 255));
    }
    return std::make_shared<FixedPictureSource>(
        desktop, QList<DisplayInfo>{{u"DP-1"_s, QRect(0, 0, 200, 200)},
                                    {u"HDMI-1"_s, QRect(200, 0, 200, 200)}});
}

ScriptedReply reply(int status, const QByteArray& body) {
    ScriptedReply scripted;
    scripted.status = status;
    scripted.body = body;
    return scripted;
}

} // namespace

class TestCaptureSession : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;

    static void storeRegion(Config& config, const QString& display, double scale) {
        config.setRegionX(20);
        config.setRegionY(30);
        config.setRegionW(40);
        config.setRegionH(25);
        config.setRegionDisplay(display);
        config.setRegionScale(scale);
    }

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        Config config;
        useLocalServer(config, m_server->baseUrl());
    }

    void cleanup() { m_server.reset(); }

    void startFindsTheRegionsDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRgb>("colour"); // of the frames sent; 0: nothing starts
        QTest::addColumn<QString>("error");
        QTest::newRow("first display") << u"DP-1"_s << 0.0 << qRgb(255, 0, 0) << QString();
        QTest::newRow("second display") << u"HDMI-1"_s << 0.0 << qRgb(0, 0, 255) << QString();
        QTest::newRow("no name: the first") << QString() << 0.0 << qRgb(255, 0, 0) << QString();
        QTest::newRow("at a recorded scale") << u"HDMI-1"_s << 2.0 << qRgb(0, 0, 255) << QString();
        QTest::newRow("display gone")
            << u"DP-3"_s << 0.0 << QRgb(0)
            << u"The display \"DP-3\" is not connected. Select the region again."_s;
    }

    // Without a window system, the backend's displays are the screens: a region stored with the
    // name the window gave its display is grabbed there; a display that is gone is said so and
    // nothing is sent.
    void startFindsTheRegionsDisplay() {
        QFETCH(QString, display);
        QFETCH(double, scale);
        QFETCH(QRgb, colour);
        QFETCH(QString, error);
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), display, scale);

        session.start();
        if (colour == 0) {
            QTRY_COMPARE_WITH_TIMEOUT(session.capture().errorMessage(), error, kWaitMs);
            QVERIFY(!session.capture().isRunning());
            QTest::qWait(300);
            QCOMPARE(m_server->analyzeTally().received, 0);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(session.capture().screenshotCount() >= 1, kWaitMs);
        session.stop();
        const QImage sent = pictures::uploadedImage(m_server->received().first().body);
        QCOMPARE(sent.size(), QSize(40, 25)); // one pixel a point, whatever the scale
        QCOMPARE(sent.pixel(20, 12), colour);
        QCOMPARE(session.capture().errorMessage(), QString());
    }

    void storedWindowThatCannotBeUsed_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString()
                               << u"The stored chart window cannot be read (the setting is "
                                  u"empty). Pick the region again."_s;
        QTest::newRow("garbage") << u"EURUSD H1 0x1e00007"_s
                                 << u"The stored chart window cannot be read (not JSON"_s;
        QTest::newRow("names nothing")
            << u"{\"system\":\"x11\"}"_s
            << u"The stored chart window cannot be read (it names no window id, class or "
               u"title). Pick the region again."_s;
        // This source sees no windows of others, as on a Wayland desktop.
        QTest::newRow("an X11 window where none can be seen")
            << u"{\"system\":\"x11\",\"display\":\":0\",\"id\":\"0x1e00007\",\"title\":"
               u"\"EURUSD,H1\"}"_s
            << u"The region lies in the window 'EURUSD,H1', but this desktop does not let the "
               u"program see other windows. Pick the region again."_s;
        QTest::newRow("a portal window on a desktop without the portal")
            << u"{\"system\":\"portal\"}"_s
            << u"The region lies in a window shared through the desktop portal, which this "
               u"desktop does not use. Pick the region again."_s;
    }

    // A window the settings cannot name is said so at Start: nothing is sent, not even the screen
    // region the four numbers would make, and the settings are left for the user to see.
    void storedWindowThatCannotBeUsed() {
        QFETCH(QString, stored);
        QFETCH(QString, error);
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), u"DP-1"_s, 0.0);
        session.config().setRegionWindow(stored);
        Config::waitForSavedSettings();
        const QByteArray before = TestHome::settingsText();

        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(!session.capture().errorMessage().isEmpty(), kWaitMs);
        QVERIFY2(session.capture().errorMessage().startsWith(error),
                 qPrintable(session.capture().errorMessage()));
        QVERIFY(!session.capture().isRunning());
        QTest::qWait(300);
        QCOMPARE(source->grabCount(), 0);
        QCOMPARE(m_server->analyzeTally().received, 0);
        Config::waitForSavedSettings();
        QCOMPARE(TestHome::settingsText(), before);
    }

    // A Stop while the screens are still being listed keeps the Start from happening later.
    void stopBeforeTheListArrivesStartsNothing() {
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), u"DP-1"_s, 0.0);
        session.start();
        session.stop();
        QTest::qWait(500);
        QVERIFY(!session.capture().isRunning());
        QCOMPARE(source->grabCount(), 0);
    }

    // Screens that cannot be listed are an error of the capture, and nothing starts.
    void screensThatCannotBeListed() {
        const auto source = twoDisplays();
        source->setDisplaysError(ScreenError{u"X11: connection lost"_s, u"The X server left."_s});
        CaptureSession session(source, backendScreenLister(source));
        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.capture().errorMessage(),
                                  u"Screen capture failed: The X server left."_s, kWaitMs);
        QVERIFY(!session.capture().isRunning());
    }

    void signalWordComesFromTheReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("text");
        QTest::newRow("BUY") << 200 << R"({"signal": "BUY", "rule_name": "R1"})"_ba << u"BUY"_s
                             << u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R1"_s;
        QTest::newRow("as received")
            << 200 << R"({"action": "sell"})"_ba << u"sell"_s << u"sell"_s + kDot + u"HTTP 200"_s;
        // The word is the reply's, not what precedes the first separator of the text.
        QTest::newRow("a signal holding the separator")
            << 200 << QByteArray(R"({"signal": "BUY)" + kDot.toUtf8() + R"(soon"})")
            << u"BUY"_s + kDot + u"soon"_s << u"BUY"_s + kDot + u"soon"_s + kDot + u"HTTP 200"_s;
        QTest::newRow("no signal: HOLD")
            << 503 << "{}"_ba << u"HOLD"_s << u"HOLD"_s + kDot + u"HTTP 503"_s;
    }

    // Published next to the text, from the same outcome.
    void signalWordComesFromTheReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, word);
        QFETCH(QString, text);
        m_server->enqueueReply(reply(status, body));
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), u"DP-1"_s, 0.0);
        QStringList words;
        QStringList texts;
        connect(&session, &CaptureSession::signalChanged, this, [&] {
            words << session.signalWord();
            texts << session.signalText();
        });
        QCOMPARE(session.signalWord(), QString()); // no reply yet
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(!words.isEmpty(), kWaitMs);
        session.stop();
        QCOMPARE(words.first(), word);
        QCOMPARE(texts.first(), text);
    }

    // The state a reader of the signal is told: running while replies come, no reply after an
    // upload went unanswered, capture failed while grabs fail, stopped after Stop; and every
    // frame answered, with its bytes and its reply.
    void runStateFollowsTheRun() {
        ScriptedReply closed;
        closed.fault = AnswerFault::Close;
        m_server->enqueueReply(closed);
        m_server->enqueueReply(reply(200, R"({"signal": "SELL", "rule_name": "R9"})"_ba));
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), u"DP-1"_s, 0.0);
        QList<AnsweredFrame> answered;
        connect(&session, &CaptureSession::frameAnswered, this,
                [&](const AnsweredFrame& frame) { answered << frame; });
        QCOMPARE(session.runState(), CaptureSession::RunState::Stopped);

        QList<CaptureSession::RunState> states;
        connect(&session, &CaptureSession::runStateChanged, this,
                [&] { states << session.runState(); });

        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(answered.size() >= 2, kWaitMs);
        QVERIFY(!answered.first().reply.replied);
        QVERIFY2(answered.first().reply.text.startsWith(u"Error: "_s),
                 qPrintable(answered.first().reply.text));
        QVERIFY(states.contains(CaptureSession::RunState::NoReply));
        const AnsweredFrame& sell = answered[1];
        QCOMPARE(sell.reply.signal, u"SELL"_s);
        QCOMPARE(sell.reply.rule, u"R9"_s);
        QCOMPARE(sell.reply.status, 200);
        QCOMPARE(sell.size, QSize(40, 25));
        // The picture does not change: every frame uploaded the same bytes.
        QCOMPARE(pictures::uploadedPng(m_server->received().first().body), sell.png);
        QTRY_COMPARE_WITH_TIMEOUT(session.runState(), CaptureSession::RunState::Running, kWaitMs);

        source->setGrabError(ScreenError{u"test: refused"_s, u"The grab was refused."_s});
        QTRY_COMPARE_WITH_TIMEOUT(session.runState(), CaptureSession::RunState::CaptureFailed,
                                  kWaitMs);
        QCOMPARE(session.runProblem(), u"Screen capture failed: The grab was refused."_s);
        source->setGrabError(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(session.runState(), CaptureSession::RunState::Running, kWaitMs);
        session.stop();
        QCOMPARE(session.runState(), CaptureSession::RunState::Stopped);
    }

    // Replies come back out of the order of their frames: frame 1's, held until frames 2 and 3
    // are answered, is counted and changes nothing: the label, the signal file, the status file
    // and the journal end on frame 3's word, and the journal never saw frame 1's.
    void repliesApplyInFrameOrder() {
        ScriptedReply first = reply(200, R"({"signal": "SELL", "rule_name": "R1"})"_ba);
        first.delay = 1500ms;
        m_server->enqueueReply(first);
        m_server->enqueueReply(reply(200, R"({"signal": "HOLD", "rule_name": "R2"})"_ba));
        m_server->enqueueReply(reply(200, R"({"signal": "BUY", "rule_name": "R3"})"_ba));
        for (int i = 0; i < 4 * CaptureService::kMaxCyclesInFlight; ++i) {
            ScriptedReply held = reply(200, R"({"signal": "SELL"})"_ba);
            held.delay = 60s;
            m_server->enqueueReply(held);
        }
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), u"DP-1"_s, 0.0);
        session.config().setIntervalSec(0.1);
        QList<AnsweredFrame> answered;
        connect(&session, &CaptureSession::frameAnswered, this,
                [&](const AnsweredFrame& frame) { answered << frame; });

        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.bridge().frames(), 3, kWaitMs);
        QCOMPARE(session.bridge().uploadsOK(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(session.capture().screenshotCount(), 3, kWaitMs);
        QCOMPARE(session.signalText(), u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R3"_s);
        QCOMPARE(session.signalWord(), u"BUY"_s);
        QCOMPARE(answered.size(), 2); // frame 1's came after frame 3's
        QCOMPARE(answered.last().reply.signal, u"BUY"_s);
        QVERIFY(answered.first().sentUtcMs <= answered.last().sentUtcMs);

        QFile signal(SignalFile::defaultPath());
        QVERIFY(signal.open(QIODevice::ReadOnly));
        QCOMPARE(signal.readAll(), "BUY"_ba);
        // The status write follows the reply within a turn of the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(readStatus().startsWith("word=BUY\n"), kWaitMs);

        QFuture<void> written = session.journal().whenWritten();
        QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), kWaitMs);
        JournalReader reader(session.journal().path());
        const QList<ChangeRow> changes = reader.changesBefore(0, 10).result();
        QStringList words; // this run's: the suite's journal keeps the other cases' too
        for (const ChangeRow& change : changes) {
            if (change.utcMs >= answered.first().sentUtcMs)
                words << change.word;
        }
        QCOMPARE(words, (QStringList{u"BUY"_s, u"HOLD"_s})); // newest first; no SELL
        session.stop();
    }

    // An upload without a reply has no word: the text is the error.
    void noReplyNoWord() {
        ScriptedReply closed;
        closed.fault = AnswerFault::Close;
        m_server->enqueueReply(closed);
        const auto source = twoDisplays();
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config(), u"DP-1"_s, 0.0);
        QStringList words{u"unset"_s};
        QString text;
        connect(&session, &CaptureSession::signalChanged, this, [&] {
            if (words.first() == u"unset"_s) {
                words = {session.signalWord()};
                text = session.signalText();
            }
        });
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(words.first() != u"unset"_s, kWaitMs);
        session.stop();
        QCOMPARE(words.first(), QString());
        QVERIFY2(text.startsWith(u"Error: "_s), qPrintable(text));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestCaptureSession)
#include "test_capture_session.moc"
