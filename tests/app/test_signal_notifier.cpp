// Desktop notifications of a new signal word, received by a small notifications service on the
// session's private bus (scripts/isolated-session), with the capture loop running against the
// local analysis server on 127.0.0.1.
#include "app/signal_notifier.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QScopeGuard>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;

// What a desktop's notification daemon offers, as far as the program uses it.
class NotificationsService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    bool hang = false; // takes every call and never answers
    QStringList summaries;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout, const QDBusMessage& message) {
        Q_UNUSED(appName);
        Q_UNUSED(icon);
        Q_UNUSED(body);
        Q_UNUSED(actions);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        summaries << summary;
        Q_UNUSED(replacesId);
        if (hang)
            message.setDelayedReply(true);
        return uint(summaries.size());
    }
    QString Ping() { return u"pong"_s; }
};

} // namespace

class TestSignalNotifier : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    Config m_config;

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("owns org.freedesktop.Notifications: needs the private bus of "
                  "scripts/isolated-session");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void init() {
        LocalServerOptions options;
        options.signalCycle = {u"BUY"_s, u"BUY"_s, u"SELL"_s, u"sell"_s, u"HOLD"_s, u"WAIT"_s};
        m_server = std::make_unique<LocalAnalysisServer>(options);
        QVERIFY(m_server->listen());
        m_config.setServerURL(m_server->baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        m_config.setIntervalSec(0.1);
    }

    void cleanup() { m_server.reset(); }

    void onePerChange_data() {
        QTest::addColumn<bool>("optedIn");
        QTest::addColumn<bool>("windowActive");
        QTest::addColumn<QString>("service");
        QTest::addColumn<bool>("notified");
        QTest::addColumn<int>("failureLines");
        QTest::newRow("opted in") << true << false << u"answers"_s << true << 0;
        QTest::newRow("opted out") << false << false << u"answers"_s << false << 0;
        QTest::newRow("window in front") << true << true << u"answers"_s << false << 0;
        QTest::newRow("no service") << true << false << u"missing"_s << false << 1;
        // Its calls time out some seconds later, with one line: not waited for here.
        QTest::newRow("service never answers") << true << false << u"hangs"_s << true << -1;
    }

    // One notification per change of signal word (case aside; "WAIT" is no signal word), none
    // unless asked for or while the window is in front; a missing or stuck service costs one
    // console line at most and never holds the capture up.
    void onePerChange() {
        QFETCH(bool, optedIn);
        QFETCH(bool, windowActive);
        QFETCH(QString, service);
        QFETCH(bool, notified);
        QFETCH(int, failureLines);

        QDBusConnection serviceBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"notifications"_s);
        NotificationsService daemon;
        daemon.hang = service == u"hangs"_s;
        if (service != u"missing"_s) {
            QVERIFY(serviceBus.registerObject(kPath, &daemon, QDBusConnection::ExportAllSlots));
            QVERIFY(serviceBus.registerService(kService));
        }
        const auto unregister = qScopeGuard([&] {
            serviceBus.unregisterService(kService);
            serviceBus.unregisterObject(kPath);
            QDBusConnection::disconnectFromBus(u"notifications"_s);
        });

        m_config.setNotifyOnChange(optedIn);
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        CaptureSession session(source, backendScreenLister(source));
        CaptureService& capture = session.capture();
        SignalNotifier notifier(session, [windowActive] { return windowActive; });
        QStringList words;
        connect(&session, &CaptureSession::signalChanged, this,
                [&] { words << session.signalText().section(u" \u00B7 "_s, 0, 0); });
        StdoutCapture out;

        capture.startCapture(m_config, QRectF(0, 0, 64, 48));
        QTRY_VERIFY_WITH_TIMEOUT(capture.screenshotCount() >= 12, kWaitMs);
        capture.stopCapture();
        QTRY_COMPARE_WITH_TIMEOUT(m_server->analyzeTally().answered,
                                  qint64(capture.screenshotCount()), kWaitMs);

        QStringList expected;
        for (const QString& word : std::as_const(words)) {
            const QString upper = word.toUpper();
            if (QStringList{u"BUY"_s, u"SELL"_s, u"HOLD"_s}.contains(upper) &&
                (expected.isEmpty() || expected.last() != u"Signal: "_s + upper))
                expected << u"Signal: "_s + upper;
        }
        QVERIFY(expected.size() >= 4);
        if (service != u"missing"_s) {
            // Calls from one connection arrive in order: after the ping, every notification sent
            // so far has been received.
            // The service answers on this thread, so the call keeps the event loop going.
            const QDBusMessage ping = QDBusConnection::sessionBus().call(
                QDBusMessage::createMethodCall(kService, kPath, kService, u"Ping"_s),
                QDBus::BlockWithGui);
            QCOMPARE(ping.type(), QDBusMessage::ReplyMessage);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(out.text().count("Desktop notification failed"),
                                      qsizetype(failureLines), kWaitMs);
        }
        QCOMPARE(daemon.summaries, notified ? expected : QStringList());
        if (failureLines >= 0)
            QCOMPARE(out.text().count("Desktop notification failed"), qsizetype(failureLines));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestSignalNotifier)
#include "test_signal_notifier.moc"
