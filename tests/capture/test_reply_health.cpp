// The watch on a server that stops answering: its threshold rule, and the warning against the
// local analysis server on 127.0.0.1 holding its answers. Runs without a credential store (see
// CMakeLists.txt), so the key lives in memory.
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/reply_health.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/fixed_picture_source.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"

#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs a real CaptureService against a local server whose replies are scripted, and watches what
// ReplyHealth makes of their timing and status. Each test queues its replies first, then builds
// the service and the watch on it, and only then starts capturing, so the first upload already
// meets the script. The config is shared by all tests and set again before each one, while the
// server is new each time. The threshold rule is checked apart from this, as a plain calculation.
constexpr int kWaitMs = 20000;

// Counts over all the lines the capture holds, so a second silent spell raises the total from 1 to
// 2.
qsizetype countLines(StdoutCapture& out, const QByteArray& start) {
    qsizetype count = 0;
    for (const QByteArray& line : out.lines())
        count += line.startsWith(start) ? 1 : 0;
    return count;
}

} // namespace

class TestReplyHealth : public QObject {
    Q_OBJECT

    SecretStore m_secrets{u"sovra-capture-health-test"_s, u"api_key"_s};
    // Built from m_secrets, so it must stay declared after it: members are initialised in
    // declaration order.
    Config m_config{m_secrets};
    std::unique_ptr<LocalAnalysisServer> m_server;

    std::unique_ptr<CaptureService> newCapture() {
        return std::make_unique<CaptureService>(
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::darkBlue)));
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        m_config.setServerURL(m_server->baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        m_config.setIntervalSec(0.1);
        // Zero means no setting of its own, which leaves the 30 s floor in force. Tests that need
        // a warning sooner, or a tighter check, set their own value.
        m_config.setNoReplyAfterSec(0);
    }

    // Runs after the test function has returned, so its local service and watch are gone before
    // the server is.
    void cleanup() { m_server.reset(); }

    // Without a usable setting the threshold is three intervals but at least 30 s: 3 s gives 9 s,
    // raised to 30 s, and 20 s gives 60 s. A positive finite setting replaces the rule, floor
    // included, so 1.5 gives 1500 ms.
    void noReplyAfter_data() {
        QTest::addColumn<double>("intervalSec");
        QTest::addColumn<double>("settingSec");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("three short intervals: the floor") << 3.0 << 0.0 << qint64(30000);
        QTest::newRow("three long intervals") << 20.0 << 0.0 << qint64(60000);
        QTest::newRow("interval below the tick floor") << 0.001 << 0.0 << qint64(30000);
        QTest::newRow("interval not a number") << qQNaN() << 0.0 << qint64(30000);
        QTest::newRow("setting shortens") << 3.0 << 1.5 << qint64(1500);
        QTest::newRow("setting lengthens") << 3.0 << 90.0 << qint64(90000);
        QTest::newRow("negative setting: the rule") << 3.0 << -5.0 << qint64(30000);
        QTest::newRow("setting not a number: the rule") << 3.0 << qQNaN() << qint64(30000);
        QTest::newRow("infinite setting: the rule") << 3.0 << qInf() << qint64(30000);
    }

    void noReplyAfter() {
        QFETCH(double, intervalSec);
        QFETCH(double, settingSec);
        QFETCH(qint64, ms);
        QCOMPARE(ReplyHealth::noReplyAfter(intervalSec, settingSec).count(), ms);
    }

    // While the server holds its answers the warning appears and counts on, the console says so
    // once; the first answer clears it, and Stop clears it too.
    void warnsWhileSilentAndClearsOnReply() {
        m_config.setNoReplyAfterSec(1.0);
        // One prompt answer, then as many held ones as cycles may be in flight. With every slot
        // waiting, no other reply can end the silence, and 4.5 s leaves room to see both the 1 s
        // and 2 s texts.
        m_server->enqueueReply({200, R"({"signal":"BUY"})"});
        for (int i = 0; i < CaptureService::kMaxCyclesInFlight; ++i)
            m_server->enqueueReply({200, R"({"signal":"SELL"})", "application/json", 4500ms});
        auto capture = newCapture();
        // Declared after the service it watches, so it is destroyed first.
        ReplyHealth health(*capture, m_config);
        StdoutCapture out;

        capture->startCapture(m_config, QRectF(0, 0, 100, 80));
        QTRY_COMPARE_WITH_TIMEOUT(capture->bridge().frames(), 1, kWaitMs);
        QVERIFY(health.warning().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(health.warning(), u"No reply from the server for 1 s"_s, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(health.warning(), u"No reply from the server for 2 s"_s, kWaitMs);
        // The warning text has changed from 1 s to 2 s by now, yet the console line was printed
        // only once.
        QCOMPARE(countLines(out, "No reply from the server for "), 1);

        QTRY_VERIFY_WITH_TIMEOUT(capture->bridge().frames() > 1, kWaitMs);
        QCOMPARE(health.warning(), QString());

        // Silent again (every answer held), then stopped: no warning while stopped.
        for (int i = 0; i < 2 * CaptureService::kMaxCyclesInFlight; ++i)
            m_server->enqueueReply({200, R"({"signal":"SELL"})", "application/json", 60s});
        // These answers are held for 60 s, longer than the 20 s this wait allows, so a warning
        // seen here cannot be cleared by one of them. Only stopCapture can do that below.
        QTRY_VERIFY_WITH_TIMEOUT(!health.warning().isEmpty(), kWaitMs);
        QCOMPARE(countLines(out, "No reply from the server for "), 2); // a new silent spell
        capture->stopCapture();
        QCOMPARE(health.warning(), QString());
    }

    void lastGoodReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("good");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("401") << 401 << false;
    }

    // Any reply keeps the warning away; only a 200 is a good reply with its time.
    void lastGoodReply() {
        QFETCH(int, status);
        QFETCH(bool, good);
        m_config.setNoReplyAfterSec(0.5);
        for (int i = 0; i < 40; ++i)
            m_server->enqueueReply({status, R"({"signal":"BUY"})"});
        auto capture = newCapture();
        ReplyHealth health(*capture, m_config);
        // Counting the signal also catches a warning that came and went between two looks at the
        // text.
        QSignalSpy warnings(&health, &ReplyHealth::warningChanged);
        QVERIFY(!health.lastGoodReply().isValid());

        const QDateTime before = QDateTime::currentDateTime();
        capture->startCapture(m_config, QRectF(0, 0, 100, 80));
        // Refused replies count as frames too, or the 500 and 401 rows would time out here. Ten
        // frames at 0.1 s take about a second, longer than the 0.5 s threshold, so replies that
        // failed to reset the watch would have raised a warning.
        QTRY_VERIFY_WITH_TIMEOUT(capture->bridge().frames() >= 10, kWaitMs);
        capture->stopCapture();
        QCOMPARE(health.lastGoodReply().isValid(), good);
        // Taken before the start, the earlier time shows that the reply's time belongs to this
        // run.
        if (good)
            QVERIFY(health.lastGoodReply() >= before);
        QCOMPARE(warnings.count(), 0);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestReplyHealth)
#include "test_reply_health.moc"
