// What the user sees when the analysis server misbehaves. Each fault runs through the bridge, and
// where it matters through the whole capture loop, against real peers on 127.0.0.1 that break the
// exchange on purpose. A transport failure must end in a clear "Error: …" text while the counters,
// lastHTTP and the signal file keep the last good reply; a reply nobody can read must end in the
// documented HOLD fallback. How the HTTP client frames and limits each fault is proven at its own
// level (test_http_client); this suite proves what reaches the user and that nothing else changes.
#include "bridge/http_client.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/fixed_picture_source.h"
#include "support/gui_heartbeat.h"
#include "support/scripted_tcp_peer.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Script = ScriptedTcpPeer::Script;

namespace {

const QString kDot = u" \u00B7 "_s;
const QByteArray kImage("\x89PNG\r\n\x1a\nnot really a picture", 28);
constexpr int kWaitMs = 20000;
// Far beyond any healthy exchange on 127.0.0.1; rows about timing out set their own, short one.
constexpr std::chrono::milliseconds kGenerousTimeout = 20s;

// The last good reply every fault row starts from, and what it left behind.
const QByteArray kGoodReply = R"({"signal":"sell","rule_name":"R1"})";
const QString kGoodText = u"sell"_s + kDot + u"HTTP 200"_s + kDot + u"R1"_s;
const QByteArray kGoodWord = "SELL";

enum class Target { Peer, TlsPeer, ClosedPort, UnknownHost };

QByteArray signalFileBytes() {
    QFile file(SignalFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int threadCount() {
    return int(QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A port nothing listens on: bound once, then released.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QByteArray redirect(int status, const QByteArray& location) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: " + location +
           "\r\nContent-Length: 5\r\n\r\nmoved";
}

// A whole, valid reply sent one byte at a time: no single wait is long, the whole never ends.
Script trickle(const QByteArray& reply, std::chrono::milliseconds every) {
    Script script;
    for (char byte : reply)
        script.send(QByteArray(1, byte)).delay(every);
    return script;
}

} // namespace

Q_DECLARE_METATYPE(Target)

class TestFaultMatrix : public QObject {
    Q_OBJECT

    SecretStore m_secrets{u"sovra-capture-fault-test"_s, u"api_key"_s};
    Config m_config{m_secrets};
    QTemporaryDir m_tlsDir;
    bool m_tlsReady = false;
    QSslCertificate m_certificate;
    QSslKey m_key;

    QString certificateFile() const { return m_tlsDir.filePath(u"cert.pem"_s); }

    HttpClientSettings clientSettings(int timeoutMs = 0) const {
        HttpClientSettings settings;
        settings.requestTimeout =
            timeoutMs > 0 ? std::chrono::milliseconds(timeoutMs) : kGenerousTimeout;
        if (m_tlsReady)
            settings.extraCaFile = certificateFile(); // trusted only where a row says so
        return settings;
    }

    void upload(TradeBridge& bridge) { QCoro::waitFor(bridge.sendFrame(kImage, m_config)); }

    // One good reply through a peer of its own: 1 frame, HTTP 200, 1 OK, "SELL" in the file.
    void prime(TradeBridge& bridge) {
        ScriptedTcpPeer good;
        QVERIFY(good.listen());
        good.enqueue(ScriptedTcpPeer::reply(200, kGoodReply));
        m_config.setServerURL(good.url(u"/"_s).toString());
        upload(bridge);
        QCOMPARE(bridge.lastSignal(), kGoodText);
        QCOMPARE(signalFileBytes(), kGoodWord);
    }

    static void verifyUnchanged(const TradeBridge& bridge) {
        QCOMPARE(bridge.frames(), 1);
        QCOMPARE(bridge.lastHTTP(), 200);
        QCOMPARE(bridge.uploadsOK(), 1);
        QCOMPARE(signalFileBytes(), kGoodWord);
    }

    static void verifyError(const QString& text, const QString& errorPart) {
        QVERIFY2(text.startsWith(u"Error: "_s), qPrintable(text));
        QVERIFY2(text.contains(errorPart, Qt::CaseInsensitive), qPrintable(text));
        QVERIFY2(!text.contains(testApiKey()), qPrintable(text));
    }

    // The server URL of the row's target; the peer listens (speaking TLS where the row says).
    // Empty when the peer cannot listen.
    QString targetUrl(Target target, ScriptedTcpPeer& peer) {
        switch (target) {
        case Target::Peer:
        case Target::TlsPeer:
            if (target == Target::TlsPeer)
                peer.useTls(m_certificate, m_key);
            return peer.listen() ? peer.url(u"/"_s).toString() : QString();
        case Target::ClosedPort:
            return u"http://127.0.0.1:%1/"_s.arg(closedPort());
        case Target::UnknownHost:
            return u"http://something.invalid/"_s;
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        // Idle pool threads go at once, so a thread left behind by a fault stands out.
        QThreadPool::globalInstance()->setExpiryTimeout(50);

        // A self-signed certificate for 127.0.0.1, made fresh so nothing expires in the tree.
        QProcess openssl;
        openssl.start(u"openssl"_s,
                      {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                       u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
                       u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                       u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s,
                       m_tlsDir.filePath(u"key.pem"_s), u"-out"_s, certificateFile()});
        if (openssl.waitForFinished(30000) && openssl.exitCode() == 0) {
            QFile cert(certificateFile());
            QFile key(m_tlsDir.filePath(u"key.pem"_s));
            if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
                m_certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
                m_key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
            }
        }
        m_tlsReady = !m_certificate.isNull() && !m_key.isNull() && QSslSocket::supportsSsl();
    }

    void init() {
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        QDir(QDir::homePath() + u"/Library"_s).removeRecursively();
    }

    // --- No reply: "Error: …" and nothing else changes ----------------------------------------

    void transportFaultsShowAnErrorAndChangeNothing_data() {
        QTest::addColumn<Target>("target");
        QTest::addColumn<Script>("script"); // what the peer does with the upload
        QTest::addColumn<int>("timeoutMs"); // 0: the generous default
        QTest::addColumn<QString>("errorPart");

        const Script none;
        const QString tooLarge =
            u"larger than the limit of %1 bytes"_s.arg(HttpClientSettings().maxReplyBytes);
        QTest::newRow("connection refused") << Target::ClosedPort << none << 0 << u"connect"_s;
        QTest::newRow("unknown host") << Target::UnknownHost << none << 0 << u"resolve"_s;
        QTest::newRow("accepts and never answers") << Target::Peer << none << 1000 << u"Timeout"_s;
        // Every byte comes well within the deadline; the whole reply never does.
        QTest::newRow("answers one byte at a time")
            << Target::Peer
            << trickle("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n{\"signal\":\"BUY\"}", 250ms)
            << 1500 << u"Timeout"_s;
        QTest::newRow("reset mid reply")
            << Target::Peer
            << Script()
                   .send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"signal\":")
                   .delay(50ms)
                   .reset()
            << 0 << u"receiving"_s;
        QTest::newRow("closed before replying")
            << Target::Peer << Script().close() << 0 << u"nothing"_s;
        QTest::newRow("malformed chunked framing")
            << Target::Peer
            << Script()
                   .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"
                         "{\"signal\":\"BUY\"}\r\n")
                   .close()
            << 0 << u"chunk"_s;
        // The half that came is a complete signal: taking it would put BUY in the file.
        QTest::newRow("body shorter than its Content-Length")
            << Target::Peer
            << Script()
                   .send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"signal\":\"BUY\"}")
                   .close()
            << 0 << u"partial"_s;
        QTest::newRow("Content-Length of 10 GB")
            << Target::Peer
            << Script()
                   .send("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n{\"signal\"")
                   .hold()
            << 0 << tooLarge;
        QTest::newRow("body that never ends")
            << Target::Peer
            << Script()
                   .send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"signal\":\"BUY\",\"x\":\"")
                   .stream(QByteArray(4096, 'e'))
            << 0 << tooLarge;
        QTest::newRow("self-signed certificate")
            << Target::TlsPeer << ScriptedTcpPeer::reply(200, R"({"signal":"BUY"})") << 0
            << u"certificate"_s;
    }

    void transportFaultsShowAnErrorAndChangeNothing() {
        QFETCH(Target, target);
        QFETCH(Script, script);
        QFETCH(int, timeoutMs);
        QFETCH(QString, errorPart);
        if (target == Target::TlsPeer && !m_tlsReady)
            QSKIP("openssl or Qt's TLS backend is not available");

        HttpClient http(clientSettings());
        TradeBridge bridge(http, SignalFile(), std::chrono::system_clock::now);
        prime(bridge);
        if (QTest::currentTestFailed())
            return;
        const int threadsBefore = threadCount();

        ScriptedTcpPeer peer;
        const QString url = targetUrl(target, peer);
        QVERIFY(!url.isEmpty());
        peer.enqueue(script);
        m_config.setServerURL(url);
        HttpClientSettings settings = clientSettings(timeoutMs);
        if (target == Target::TlsPeer)
            settings.extraCaFile.clear(); // the system store only: the certificate is unknown
        http.setSettings(settings);

        upload(bridge);
        verifyError(bridge.lastSignal(), errorPart);
        verifyUnchanged(bridge);

        // Nothing stays behind: the peer sees its connection closed and no thread lingers.
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnectionCount(), 0, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, kWaitMs);
    }

    void redirectLoopEndsInAnError() {
        HttpClient http(clientSettings());
        TradeBridge bridge(http, SignalFile(), std::chrono::system_clock::now);
        prime(bridge);
        if (QTest::currentTestFailed())
            return;

        ScriptedTcpPeer loop;
        QVERIFY(loop.listen());
        for (int i = 0; i < 20; ++i)
            loop.enqueue(Script().send(redirect(307, "/sovra/analyze")));
        m_config.setServerURL(loop.url(u"/"_s).toString());

        upload(bridge);
        const int limit = HttpClientSettings().maxRedirects;
        verifyError(bridge.lastSignal(), u"redirected more than %1 times"_s.arg(limit));
        verifyUnchanged(bridge);
        QCOMPARE(loop.requests().size(), limit + 1);
    }

    // --- A reply nobody can read: the HOLD fallback, counted as a reply ------------------------

    void unreadableRepliesFallBackToHold_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = "application/json";
        QTest::newRow("invalid UTF-8")
            << 200 << json << QByteArray("{\"signal\":\"BU\xff\xfeY\",\"rule_name\":\"R\xc3\"}");
        QTest::newRow("100000 nested arrays") << 200 << json << QByteArray(100000, '[');
        QTest::newRow("signal beside deep nesting")
            << 200 << json << "{\"signal\":\"BUY\",\"deep\":" + QByteArray(100000, '[');
        QTest::newRow("wrong types")
            << 200 << json
            << QByteArray(R"({"signal":5,"action":["BUY"],"rule_name":{"r":1},"rule":null})");
        QTest::newRow("top level is a string") << 200 << json << QByteArray(R"("BUY")");
        QTest::newRow("empty body") << 200 << QByteArray() << QByteArray();
        QTest::newRow("HTML error page")
            << 502 << QByteArray("text/html")
            << QByteArray("<html><head><title>502 Bad Gateway</title></head><body>"
                          "<h1>Bad Gateway</h1></body></html>");
    }

    void unreadableRepliesFallBackToHold() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        HttpClient http(clientSettings());
        TradeBridge bridge(http, SignalFile(), std::chrono::system_clock::now);
        prime(bridge);
        if (QTest::currentTestFailed())
            return;

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        ScriptedReply reply;
        reply.status = status;
        reply.contentType = contentType;
        reply.body = body;
        server.enqueueReply(reply);
        m_config.setServerURL(server.baseUrl().toString());

        upload(bridge);
        QCOMPARE(bridge.lastSignal(), u"HOLD"_s + kDot + u"HTTP %1"_s.arg(status));
        QCOMPARE(bridge.frames(), 2);
        QCOMPARE(bridge.lastHTTP(), status);
        QCOMPARE(bridge.uploadsOK(), status == 200 ? 2 : 1);
        QCOMPARE(signalFileBytes(), QByteArray("HOLD"));
    }

    // --- Redirects never leave the origin -----------------------------------------------------

    void redirectsNeverLeaveTheOrigin_data() {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // {port}: the origin, {other}: another server

        QTest::newRow("another port")
            << false << 302 << QByteArray("http://127.0.0.1:{other}/sovra/analyze");
        QTest::newRow("another port, 307")
            << false << 307 << QByteArray("http://127.0.0.1:{other}/sovra/analyze");
        QTest::newRow("another host name")
            << false << 302 << QByteArray("http://localhost:{other}/sovra/analyze");
        QTest::newRow("https to http elsewhere")
            << true << 302 << QByteArray("http://127.0.0.1:{other}/sovra/analyze");
        QTest::newRow("https to http, same host and port")
            << true << 308 << QByteArray("http://127.0.0.1:{port}/sovra/analyze");
    }

    void redirectsNeverLeaveTheOrigin() {
        QFETCH(bool, tls);
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        if (tls && !m_tlsReady)
            QSKIP("openssl or Qt's TLS backend is not available");

        HttpClient http(clientSettings());
        TradeBridge bridge(http, SignalFile(), std::chrono::system_clock::now);
        prime(bridge);
        if (QTest::currentTestFailed())
            return;

        ScriptedTcpPeer origin;
        if (tls)
            origin.useTls(m_certificate, m_key);
        QVERIFY(origin.listen());
        LocalAnalysisServer elsewhere;
        QVERIFY(elsewhere.listen());
        location.replace("{port}", QByteArray::number(origin.port()))
            .replace("{other}", QByteArray::number(elsewhere.port()));
        origin.enqueue(Script().send(redirect(status, location)));
        origin.enqueue(ScriptedTcpPeer::reply(200, R"({"signal":"BUY"})"));
        m_config.setServerURL(origin.url(u"/"_s).toString());

        upload(bridge);
        // The redirect itself is the reply: counted, shown with its status, nothing followed.
        QCOMPARE(bridge.lastSignal(), u"HOLD"_s + kDot + u"HTTP %1"_s.arg(status));
        QCOMPARE(bridge.frames(), 2);
        QCOMPARE(bridge.lastHTTP(), status);
        QCOMPARE(bridge.uploadsOK(), 1);
        QCOMPARE(signalFileBytes(), QByteArray("HOLD"));
        QCOMPARE(origin.requests().size(), 1);
        QCOMPARE(origin.connectionCount(), 1);
        QCOMPARE(elsewhere.received().size(), 0); // the key never reached it
    }

    // --- Through the whole capture loop -------------------------------------------------------

    void captureLoopShowsFaultsAndKeepsTheLastSignal_data() {
        QTest::addColumn<Target>("target");
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("connection refused") << Target::ClosedPort << Script() << u"connect"_s;
        QTest::newRow("reset mid reply")
            << Target::Peer
            << Script().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{").delay(20ms).reset()
            << u"receiving"_s;
        QTest::newRow("self-signed certificate")
            << Target::TlsPeer << ScriptedTcpPeer::reply(200, R"({"signal":"BUY"})")
            << u"certificate"_s;
    }

    void captureLoopShowsFaultsAndKeepsTheLastSignal() {
        QFETCH(Target, target);
        QFETCH(Script, script);
        QFETCH(QString, errorPart);
        if (target == Target::TlsPeer && !m_tlsReady)
            QSKIP("openssl or Qt's TLS backend is not available");

        HttpClientSettings settings = clientSettings();
        settings.extraCaFile.clear();
        HttpClient::shared().setSettings(settings);
        auto source = std::make_shared<FixedPictureSource>(QImage(64, 48, QImage::Format_RGB32));
        CaptureService capture(source);
        prime(capture.bridge());
        if (QTest::currentTestFailed())
            return;

        ScriptedTcpPeer peer;
        const QString url = targetUrl(target, peer);
        QVERIFY(!url.isEmpty());
        m_config.setServerURL(url);
        for (int i = 0; i < 100; ++i)
            peer.enqueue(script);
        m_config.setIntervalSec(0.1);
        capture.startCapture(m_config, QRectF(0, 0, 64, 48));
        QTRY_VERIFY_WITH_TIMEOUT(capture.screenshotCount() >= 3, kWaitMs);
        capture.stopCapture();

        // Every frame was handed on and failed; the panel shows why, the last signal stays put.
        verifyError(capture.lastSignal(), errorPart);
        QCOMPARE(capture.errorMessage(), QString());
        verifyUnchanged(capture.bridge());
        HttpClient::shared().setSettings({});
    }

    void slowServerKeepsUploadsBoundedAndCountsEachOnce() {
        HttpClient::shared().setSettings(clientSettings());
        auto source = std::make_shared<FixedPictureSource>(QImage(64, 48, QImage::Format_RGB32));
        CaptureService capture(source);
        TradeBridge& bridge = capture.bridge();

        LocalServerOptions options;
        options.signalCycle = {u"BUY"_s};
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        // The first uploads wait far longer than the interval; the later ones come back at once.
        constexpr int cap = CaptureService::kMaxCyclesInFlight;
        for (int i = 0; i < cap; ++i) {
            ScriptedReply slow;
            slow.body = R"({"signal":"SELL"})";
            slow.delay = 3s;
            server.enqueueReply(slow);
        }
        int mostInFlight = 0;
        connect(&server, &LocalAnalysisServer::requestReceived, this, [&] {
            mostInFlight = std::max<int>(mostInFlight, server.received().size() - bridge.frames());
        });

        // The GUI thread must keep turning the whole time.
        GuiHeartbeat heartbeat;

        m_config.setServerURL(server.baseUrl().toString());
        m_config.setIntervalSec(0.1);
        capture.startCapture(m_config, QRectF(0, 0, 64, 48));
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), cap, kWaitMs);

        // At the cap further ticks are dropped, not queued: no grab starts until a reply is in.
        const int beatsAtCap = heartbeat.beats();
        QTest::qWait(600); // six ticks of the capture timer
        QCOMPARE(source->grabCount(), cap);
        QCOMPARE(server.received().size(), cap);
        QCOMPARE(bridge.frames(), 0);
        QVERIFY(heartbeat.beats() > beatsAtCap);

        QTRY_VERIFY_WITH_TIMEOUT(bridge.frames() >= cap + 4, kWaitMs);
        capture.stopCapture();
        QTRY_VERIFY_WITH_TIMEOUT(bridge.frames() == source->grabCount() &&
                                     capture.screenshotCount() == bridge.frames(),
                                 kWaitMs);
        heartbeat.stop();

        // Each upload counted once, by the bridge and the server alike.
        QCOMPARE(server.received().size(), bridge.frames());
        QCOMPARE(server.analyzeTally().answered, bridge.frames());
        QCOMPARE(bridge.uploadsOK(), bridge.frames());
        QCOMPARE(mostInFlight, cap);
        qInfo("%d uploads, at most %d in flight, %d heartbeats, longest GUI gap %lld ms",
              int(bridge.frames()), mostInFlight, heartbeat.beats(), heartbeat.longestGapMs());
        QVERIFY2(heartbeat.longestGapMs() < 2000, "the GUI thread stalled"); // a sanity bound only
        HttpClient::shared().setSettings({});
    }
};

SOVRA_TEST_MAIN(QGuiApplication, TestFaultMatrix)
#include "test_fault_matrix.moc"
