// Desktop notifications of a new signal word and of a relay that stops working, received by a small
// notifications service on the session's private bus (scripts/isolated-session), with the capture
// loop running against the local analysis server on 127.0.0.1.
#include "app/failure_spell.h"
#include "app/headless_runner.h"
#include "app/signal_notifier.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>
#include <memory>
#include <optional>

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
    struct Shown {
        QString summary;
        QString body;
        uint replacesId = 0;
        int urgency = -1; // the hint's value; -1 without one
    };

    bool hang = false; // takes every call and never answers
    bool readsMarkup = true;
    QList<Shown> shown;

    QStringList summaries() const {
        QStringList all;
        for (const Shown& one : shown)
            all << one.summary;
        return all;
    }

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout, const QDBusMessage& message) {
        Q_UNUSED(appName);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        const QVariant urgency = hints.value(u"urgency"_s);
        shown.append({summary, body, replacesId,
                      urgency.typeId() == QMetaType::UChar ? int(urgency.value<uchar>()) : -1});
        if (hang)
            message.setDelayedReply(true);
        return uint(shown.size());
    }
    QStringList GetCapabilities() {
        return readsMarkup ? QStringList{u"body"_s, u"body-markup"_s} : QStringList{u"body"_s};
    }
    QString Ping() { return u"pong"_s; }
};

// A body as a service that reads markup shows it; fails the test when a tag is left in it.
QString readAsMarkup(const QString& body) {
    if (body.contains(u'<'))
        return u"<markup left in the body>"_s;
    QString text = body;
    text.replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s).replace(u"&amp;"_s, u"&"_s);
    return text;
}

// The service on a bus connection of its own, for as long as it lives.
class ServiceOnTheBus {
public:
    explicit ServiceOnTheBus(NotificationsService& daemon)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"notifications"_s)) {
        m_registered = m_bus.registerObject(kPath, &daemon, QDBusConnection::ExportAllSlots) &&
                       m_bus.registerService(kService);
    }
    ~ServiceOnTheBus() {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(u"notifications"_s);
    }
    bool registered() const { return m_registered; }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
};

// Returns once the service has received every notification sent so far: calls from one
// connection arrive in order. The service answers on this thread, so the call keeps the event
// loop going.
bool allDelivered() {
    const QDBusMessage ping = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(kService, kPath, kService, u"Ping"_s), QDBus::BlockWithGui);
    return ping.type() == QDBusMessage::ReplyMessage;
}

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
        for (const QString& group : Config::storedChartGroups()) // of a case that failed
            Config::removeChartGroup(group);
        LocalServerOptions options;
        options.signalCycle = {u"BUY"_s, u"BUY"_s, u"SELL"_s, u"sell"_s, u"HOLD"_s, u"WAIT"_s};
        options.requiredApiKey = testApiKey();
        m_server = std::make_unique<LocalAnalysisServer>(options);
        QVERIFY(m_server->listen());
        m_config.setServerURL(m_server->baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        m_config.setIntervalSec(0.1);
        m_config.setNoReplyAfterSec(0.0);
        m_config.setNotifyOnFailure(true);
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

        NotificationsService daemon;
        daemon.hang = service == u"hangs"_s;
        std::optional<ServiceOnTheBus> onTheBus;
        if (service != u"missing"_s) {
            onTheBus.emplace(daemon);
            QVERIFY(onTheBus->registered());
        }

        m_config.setNotifyOnChange(optedIn);
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        ChartSet charts(source, backendScreenLister(source));
        CaptureSession& session = charts.chart(0);
        CaptureService& capture = session.capture();
        SignalNotifier notifier(charts, [windowActive] { return windowActive; });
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
                (expected.isEmpty() || expected.last() != u"CHART: "_s + upper))
                expected << u"CHART: "_s + upper;
        }
        QVERIFY(expected.size() >= 4);
        if (service != u"missing"_s) {
            QVERIFY(allDelivered());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(out.text().count("Desktop notification failed"),
                                      qsizetype(failureLines), kWaitMs);
        }
        QCOMPARE(daemon.summaries(), notified ? expected : QStringList());
        if (failureLines >= 0)
            QCOMPARE(out.text().count("Desktop notification failed"), qsizetype(failureLines));
    }

    // Each chart's notifications are named by it and take the place of its own only; a chart
    // added is followed, one removed is no longer.
    void namesTheChart() {
        NotificationsService daemon;
        ServiceOnTheBus onTheBus(daemon);
        QVERIFY(onTheBus.registered());
        m_config.setNotifyOnChange(true);
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        ChartSet charts(source, backendScreenLister(source));
        SignalNotifier notifier(charts, {});
        const auto added =
            charts.addChart(u"GBPUSD_M5"_s, [](Config& config) { config.setIntervalSec(0.1); });
        QVERIFY(std::holds_alternative<CaptureSession*>(added));
        CaptureSession& second = *std::get<CaptureSession*>(added);
        QVERIFY(notifier.failureSpell(second));
        const auto seen = [&daemon](const QString& chart) {
            qsizetype count = 0;
            for (const NotificationsService::Shown& shown : daemon.shown)
                count += shown.summary.startsWith(chart + u": "_s) ? 1 : 0;
            return count;
        };
        charts.chart(0).capture().startCapture(m_config, QRectF(0, 0, 64, 48));
        second.capture().startCapture(second.config(), QRectF(0, 0, 32, 24));
        QTRY_VERIFY_WITH_TIMEOUT(seen(u"CHART"_s) >= 3 && seen(u"GBPUSD_M5"_s) >= 3, kWaitMs);

        charts.removeChart(1);
        QCOMPARE(notifier.failureSpell(second), nullptr);
        QVERIFY(allDelivered()); // what was sent before
        const qsizetype removed = seen(u"GBPUSD_M5"_s);
        const qsizetype first = seen(u"CHART"_s);
        QTRY_VERIFY_WITH_TIMEOUT(seen(u"CHART"_s) > first + 1, kWaitMs);
        charts.chart(0).capture().stopCapture();
        QVERIFY(allDelivered());

        static const QRegularExpression summary(uR"(^(CHART|GBPUSD_M5): (BUY|SELL|HOLD)$)"_s);
        QHash<uint, QString> chartOf; // the service's ids are the positions from 1
        for (qsizetype i = 0; i < daemon.shown.size(); ++i) {
            const NotificationsService::Shown& shown = daemon.shown[i];
            const QRegularExpressionMatch match = summary.match(shown.summary);
            QVERIFY2(match.hasMatch(), qPrintable(shown.summary));
            chartOf.insert(uint(i + 1), match.captured(1));
            if (shown.replacesId != 0)
                QCOMPARE(chartOf.value(shown.replacesId), match.captured(1));
        }
        QCOMPARE(seen(u"GBPUSD_M5"_s), removed);
    }

    void outsideTextInTheBody_data() {
        QTest::addColumn<bool>("readsMarkup");
        QTest::newRow("service reads markup") << true;
        QTest::newRow("service reads plain text") << false;
    }

    // A rule from the server, with markup in it, reaches the desktop as it is: escaped for a
    // service that reads the body as markup, untouched for one that does not.
    void outsideTextInTheBody() {
        QFETCH(bool, readsMarkup);
        NotificationsService daemon;
        daemon.readsMarkup = readsMarkup;
        ServiceOnTheBus onTheBus(daemon);
        QVERIFY(onTheBus.registered());
        const QString rule = u"<b><font size=7 color=green>BUY NOW</font></b> & hold"_s;
        m_server->enqueueReply(
            {200, QJsonDocument(QJsonObject{{u"signal"_s, u"SELL"_s}, {u"rule_name"_s, rule}})
                      .toJson(QJsonDocument::Compact)});
        m_config.setNotifyOnChange(true);
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        ChartSet charts(source, backendScreenLister(source));
        CaptureSession& session = charts.chart(0);
        SignalNotifier notifier(charts, {});
        QSignalSpy delivered(&notifier, &SignalNotifier::delivered);
        session.capture().startCapture(m_config, QRectF(0, 0, 64, 48));
        QTRY_VERIFY_WITH_TIMEOUT(!delivered.isEmpty(), kWaitMs);
        session.capture().stopCapture();

        const NotificationsService::Shown first = daemon.shown.first();
        QCOMPARE(first.summary, u"CHART: SELL"_s);
        const QString body = readsMarkup ? readAsMarkup(first.body) : first.body;
        QVERIFY2(body.endsWith(u" \u00B7 "_s + rule), qPrintable(first.body));
    }

    void failureOnceEachWay_data() {
        QTest::addColumn<bool>("optedIn");
        QTest::addColumn<QString>("spell");
        QTest::newRow("nothing sent, then no answer") << true << u"grab, then server"_s;
        QTest::newRow("refused") << true << u"key"_s;
        QTest::newRow("opted out") << false << u"grab"_s;
    }

    // A spell in which the signal is not relayed, through any change of its reason, is one
    // notification as it has lasted and one as it ends, and one console line each way; none of
    // the notifications when they were turned off. What failed arrives as it is, markup and all.
    void failureOnceEachWay() {
        QFETCH(bool, optedIn);
        QFETCH(QString, spell);
        NotificationsService daemon;
        ServiceOnTheBus onTheBus(daemon);
        QVERIFY(onTheBus.registered());
        m_config.setNotifyOnChange(false);
        m_config.setNotifyOnFailure(optedIn);
        m_config.setNoReplyAfterSec(0.5); // the silence while nothing is sent counts at once
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        ChartSet charts(source, backendScreenLister(source));
        CaptureSession& session = charts.chart(0);
        SignalNotifier notifier(charts, {});
        StdoutCapture out;
        HeadlessRunner console(charts); // its lines, without starting it
        QSignalSpy began(notifier.failureSpell(session), &FailureSpell::began);
        QSignalSpy ended(notifier.failureSpell(session), &FailureSpell::ended);
        session.capture().startCapture(m_config, QRectF(0, 0, 64, 48));
        QTRY_COMPARE_WITH_TIMEOUT(session.signalWord(), u"BUY"_s, kWaitMs);

        const QString title = u"<b><font size=7 color=green>BUY NOW"_s;
        if (spell.startsWith(u"grab"_s))
            source->setGrabError(
                ScreenError{u"test"_s, u"The window '"_s + title + u"' is gone"_s});
        else
            m_config.setApiKey(u"not-the-key"_s);
        QTRY_COMPARE_WITH_TIMEOUT(began.count(), 1, kWaitMs);
        const qint64 port = m_server->port();
        if (spell == u"grab, then server"_s) {
            m_server.reset(); // then frames go out again, to nobody
            source->setGrabError(std::nullopt);
            QTRY_COMPARE_WITH_TIMEOUT(session.runState(), CaptureSession::RunState::NoReply,
                                      kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(session.runProblem().contains(u": "_s), kWaitMs);
            LocalServerOptions options;
            options.signalCycle = {u"SELL"_s};
            options.requiredApiKey = testApiKey();
            m_server = std::make_unique<LocalAnalysisServer>(options);
            QVERIFY(m_server->listen(quint16(port)));
        } else {
            source->setGrabError(std::nullopt);
            m_config.setApiKey(testApiKey());
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(session.runState(), CaptureSession::RunState::Running, kWaitMs);
        session.capture().stopCapture();
        QVERIFY(allDelivered());
        QCOMPARE(began.count(), 1);

        if (!optedIn) {
            QCOMPARE(daemon.summaries(), QStringList());
        } else {
            QCOMPARE(daemon.summaries(), (QStringList{u"CHART: Signal relay failing"_s,
                                                      u"CHART: Signal relay works again"_s}));
            const NotificationsService::Shown failing = daemon.shown[0];
            QCOMPARE(failing.urgency, 2);
            const QString why = readAsMarkup(failing.body);
            QVERIFY2(why.contains(spell == u"key"_s ? u"The server refused the upload (HTTP 401)"_s
                                                    : u"The window '"_s + title + u"' is gone"_s),
                     qPrintable(failing.body));
            // With how long it has lasted.
            static const QRegularExpression lasted(uR"( for [0-9]+ s(:|$))"_s);
            QVERIFY2(lasted.match(why).hasMatch(), qPrintable(why));
            // The second takes the place of the first.
            QCOMPARE(daemon.shown[1].replacesId, 1u);
            QCOMPARE(daemon.shown[1].urgency, -1);
        }
        QStringList lines;
        for (const QByteArray& line : out.lines()) {
            if (line.contains("Signal relay"))
                lines << QString::fromUtf8(line).mid(20); // without the time
        }
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(u"CHART: Signal relay failing: "_s), qPrintable(lines[0]));
        QCOMPARE(lines[1], u"CHART: Signal relay works again"_s);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestSignalNotifier)
#include "test_signal_notifier.moc"
