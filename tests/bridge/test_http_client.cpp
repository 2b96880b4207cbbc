// The HTTP client against real sockets on 127.0.0.1: raw scripted peers for framing and faults,
// and a TLS peer with a certificate made at test time for trust handling.
#include "bridge/http_client.h"
#include "settings/config.h"
#include "support/scripted_tcp_peer.h"
#include "support/test_home.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Script = ScriptedTcpPeer::Script;

namespace {

// Far beyond any healthy exchange on 127.0.0.1; a broken client fails a test instead of hanging.
constexpr std::chrono::milliseconds kGenerousTimeout = 20s;
// An upper bound, not a pause: the QTRY macros poll and go on as soon as their condition holds, so
// a passing run doesn't spend this time.
constexpr int kPeerWaitMs = 20000;
// Sent as a header value by the tests that may fail or redirect, which then check that errorText
// doesn't contain it. Plain ASCII, so QString::fromLatin1 yields the same text for that search.
const QByteArray kSecret = "key-that-must-never-show-7f3a";

// Changes the timeout alone and leaves the other limits at the client's defaults. Tests that need
// another limit alter the returned copy before they build their client from it.
HttpClientSettings testSettings() {
    HttpClientSettings settings;
    settings.requestTimeout = kGenerousTimeout;
    return settings;
}

// Leaves the method at the HttpRequest default. Table-driven tests that vary the method assign it
// afterwards.
HttpRequest get(const QUrl& url, const HttpHeaders& headers = {}) {
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    return request;
}

// Sets the body independently of the method. Several tests rely on this: they call post() and then
// overwrite the method with GET, which gives a GET that carries a body the client has to drop.
HttpRequest post(const QUrl& url, const QByteArray& body, const HttpHeaders& headers = {}) {
    HttpRequest request = get(url, headers);
    request.method = "POST";
    request.body = body;
    return request;
}

// Turns a future into a task for QCoro::waitFor. The future is taken by value so that the
// coroutine frame owns it while suspended; a reference could dangle by then.
QCoro::Task<HttpResult> awaited(QFuture<HttpResult> future) {
    co_return co_await future;
}

// Waits the way the program does: co_await on this thread, its event loop running meanwhile.
HttpResult wait(QFuture<HttpResult> future) {
    return QCoro::waitFor(awaited(std::move(future)));
}

// Blocks the calling test function but not its thread's event loop, so timers and socket
// notifications on this thread are still delivered while the request runs.
HttpResult fetch(HttpClient& client, HttpRequest request) {
    return wait(client.send(std::move(request)));
}

// Takes the client by reference and resumedOn by pointer, so both have to outlive the returned
// task. The request is taken by value and moved on, so the caller's copy isn't needed any more.
QCoro::Task<HttpResult> fetchNotingThread(HttpClient& client, HttpRequest request,
                                          QThread** resumedOn) {
    // The thread is read after this suspension point because that is where the awaiting code was
    // resumed. Read before it, the value would just be the caller's thread.
    HttpResult result = co_await client.send(std::move(request));
    *resumedOn = QThread::currentThread();
    co_return result;
}

// The body "moved" is exactly the five bytes that Content-Length announces, so the connection
// stays usable for the next hop. Change text and length together. The body also lets a test
// recognise a redirect that was handed back instead of followed.
QByteArray redirect(int status, const QByteArray& location) {
    return "HTTP/1.1 " + QByteArray::number(status) + " Redirect\r\nLocation: " + location +
           "\r\nContent-Length: 5\r\n\r\nmoved";
}

// Reads the port at the time of the call, so the peer has to be listening already. The port
// belongs in the expected line because it isn't the default one for http.
QByteArray hostLine(const ScriptedTcpPeer& peer) {
    return "Host: 127.0.0.1:" + QByteArray::number(peer.port());
}

QByteArray withPorts(QByteArray text, const ScriptedTcpPeer& peer, const ScriptedTcpPeer& other) {
    return text.replace("{port}", QByteArray::number(peer.port()))
        .replace("{other}", QByteArray::number(other.port()));
}

// A port nothing listens on: bound once, then released.
quint16 closedPort() {
    // Port 0 lets the system pick a free port. The number is read before the destructor closes the
    // socket, so the caller gets a port that was valid a moment ago and has no listener now.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// Each slot with the suffix _data fills the table for the test of the same name, which then runs
// once per row. Apart from sharedInstanceServesRequests, every test builds its own client, so
// connections, limits and trust settings don't carry over. The shared state is the TLS material,
// written by initTestCase and read by the tests afterwards.
class TestHttpClient : public QObject {
    Q_OBJECT

    QTemporaryDir m_tlsDir;
    // Stays false on each early return in initTestCase. The TLS tests look at it first and skip,
    // so a machine without the openssl tool still runs the rest of the suite.
    bool m_tlsReady = false;
    // Presented by the peer in the TLS tests. The same certificate lies on disk as cert.pem, which
    // the client can be given as an extra authority.
    QSslCertificate m_certificate;
    QSslKey m_key;

    // Builds a path without checking that the file exists. The "extra file missing" row depends on
    // that to name a file that was not created.
    QString tlsFile(const QString& name) const { return m_tlsDir.filePath(name); }

private Q_SLOTS:
    // Qt Test runs this once before the first test. It returns quietly when something is
    // unavailable instead of failing, since a failure here would stop the plain HTTP tests as
    // well.
    void initTestCase() {
        // A self-signed certificate for 127.0.0.1, made fresh so nothing expires in the tree.
        QProcess openssl;
        // The -nodes option leaves the key unencrypted, so it can be loaded without a passphrase.
        // The subjectAltName carries the address as an IP entry, because the test URLs use an
        // address and not a host name, and the client matches the certificate against that.
        openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                     u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s,
                                     u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                                     u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s,
                                     tlsFile(u"key.pem"_s), u"-out"_s, tlsFile(u"cert.pem"_s)});
        // waitForFinished also returns false when the program could not be started, so a missing
        // openssl and one that hangs for 30 seconds both end here.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return;
        QFile cert(tlsFile(u"cert.pem"_s));
        QFile key(tlsFile(u"key.pem"_s));
        QFile notPem(tlsFile(u"not-pem.txt"_s));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly) ||
            !notPem.open(QIODevice::WriteOnly))
            return;
        // Readable text with no PEM block in it, so that "no PEM certificate" can be told apart
        // from "cannot be read". The data reaches the disk at the latest when notPem is destroyed
        // at the end of this function, before the tests use it.
        notPem.write("just text\n");
        m_certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
        // The algorithm has to agree with the -newkey argument above. QSslKey reports a mismatch
        // by being null, not by an error, hence the null checks in the next statement.
        m_key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        m_tlsReady = !m_certificate.isNull() && !m_key.isNull() && QSslSocket::supportsSsl();
    }

    // --- Calling side -------------------------------------------------------------------------

    void awaitingFromTheGuiThreadResumesThere() {
        ScriptedTcpPeer held;
        QVERIFY(held.listen());
        // hold() comes before the first byte, so the reply cannot overtake the checks that want
        // the request still open. release() lets the script go on.
        held.enqueue(Script().hold().send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"));

        HttpClient client(testSettings());
        QThread* resumedOn = nullptr;
        // A QCoro task starts eagerly: this call runs up to the co_await and returns with the
        // request already handed to the client. Destroying client or resumedOn before the task
        // ends would leave it with a dangling reference or pointer.
        QCoro::Task<HttpResult> task =
            fetchNotingThread(client, get(held.url(u"/gui"_s)), &resumedOn);
        QTRY_COMPARE_WITH_TIMEOUT(held.requests().size(), 1, kPeerWaitMs);
        QVERIFY(!task.isReady()); // send() returned while the reply is still outstanding
        held.release();
        const HttpResult result = QCoro::waitFor(task);
        QVERIFY2(result.replied, qPrintable(result.errorText));
        QCOMPARE(result.body, QByteArray("hello"));
        QCOMPARE(resumedOn, QThread::currentThread());
        // The previous check compares with the thread running the test; this one ties it to the
        // application's main thread, so the two together show that the test itself ran there too.
        QCOMPARE(resumedOn, qApp->thread());
    }

    // Holds the first reply back, completes a whole second exchange, and then checks that the
    // first is still open. A client that queued requests one behind the other would run into the
    // timeout on the second.
    void requestsInFlightDoNotWaitForEachOther() {
        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(Script().hold().send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst"));
        peer.enqueue(ScriptedTcpPeer::reply(200, "second"));
        HttpClient client(testSettings());

        QFuture<HttpResult> first = client.send(get(peer.url(u"/first"_s)));
        // Waiting until the first request has arrived fixes the order of the scripts: the held one
        // answers /first and the ready one /second. Sent together, the two could arrive the other
        // way round.
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, kPeerWaitMs);
        const HttpResult second = fetch(client, get(peer.url(u"/second"_s)));
        QCOMPARE(second.body, QByteArray("second"));
        QVERIFY(!first.isFinished());

        peer.release();
        const HttpResult firstResult = wait(first);
        QCOMPARE(firstResult.body, QByteArray("first"));
        // Two connections, because the first one was still busy with its unanswered request when
        // the second was sent.
        QCOMPARE(peer.connectionCount(), 2);
    }

    // For a pool of 8 threads this sends 8 * 2 + 8 = 24 requests, so even a client that used every
    // pool thread would leave 16 waiting.
    void manyRequestsInFlightOccupyNoPoolThread() {
        // More requests than the shared pool has threads, all unanswered until every one of them
        // has reached the peer: a client parking a request on a thread would never get there.
        const int count = QThreadPool::globalInstance()->maxThreadCount() * 2 + 8;
        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        for (int i = 0; i < count; ++i)
            peer.enqueue(Script().hold().send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
        HttpClient client(testSettings());

        QList<QFuture<HttpResult>> futures;
        for (int i = 0; i < count; ++i)
            futures.append(client.send(get(peer.url(u"/%1"_s.arg(i)))));
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), count, kPeerWaitMs);
        // One release() frees all the held scripts. It may come only after every request has been
        // counted, otherwise early replies would free resources and hide a client that had
        // stalled.
        peer.release();
        for (QFuture<HttpResult>& future : futures) {
            const HttpResult result = wait(future);
            QVERIFY2(result.replied, qPrintable(result.errorText));
            QCOMPARE(result.status, 200L);
        }
    }

    // Each fetch returns after its reply is complete, so the connection is idle when the next
    // request starts and can be taken again. The second request is a POST to show that reuse
    // doesn't depend on the method.
    void sequentialRequestsShareOneConnection() {
        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(ScriptedTcpPeer::reply(200, "one"));
        peer.enqueue(ScriptedTcpPeer::reply(200, "two"));
        HttpClient client(testSettings());

        QCOMPARE(fetch(client, get(peer.url(u"/1"_s))).body, QByteArray("one"));
        QCOMPARE(fetch(client, post(peer.url(u"/2"_s), "x")).body, QByteArray("two"));
        QCOMPARE(peer.connectionCount(), 1);
        QCOMPARE(peer.requests().size(), 2);
        // The connection field is compared with 0, the index of the first connection, so the
        // second request is seen to arrive on it.
        QCOMPARE(peer.requests().at(1).connection, 0);
    }

    // Covers callers that hold a future longer than the client lives. Such a future has to end
    // with an error; if it stayed unfinished, a coroutine awaiting it would hang.
    void destroyingTheClientFailsWhatIsInFlight() {
        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(Script()); // never answers
        auto client = std::make_unique<HttpClient>(testSettings());
        QFuture<HttpResult> future = client->send(get(peer.url(u"/silent"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, kPeerWaitMs);

        // The destructor has to settle the outstanding future before it returns: no event loop
        // runs between this line and the isFinished() check.
        client.reset();
        QVERIFY(future.isFinished());
        const HttpResult result = future.result();
        QVERIFY(!result.replied);
        QVERIFY2(result.errorText.contains(u"shut down"_s), qPrintable(result.errorText));
    }

    // Shows that a request keeps the settings in force when it was sent. One request goes out
    // under 20 s and stays held, the next under 300 ms, and only the second one times out.
    void settingsApplyToRequestsSentAfterwards() {
        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(Script().hold().send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nslow"));
        peer.enqueue(Script()); // never answers
        HttpClient client(testSettings());

        QFuture<HttpResult> before = client.send(get(peer.url(u"/before"_s)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, kPeerWaitMs);
        // This is a local copy; changing it has no effect on the client until setSettings() is
        // called with it.
        HttpClientSettings shorter = client.settings();
        shorter.requestTimeout = 300ms;
        client.setSettings(shorter);
        QCOMPARE(client.settings().requestTimeout, 300ms);

        const HttpResult after = fetch(client, get(peer.url(u"/after"_s)));
        QVERIFY(!after.replied);
        QVERIFY2(after.errorText.contains(u"Timeout"_s), qPrintable(after.errorText));
        QVERIFY(!before.isFinished()); // still under the timeout it was sent with
        peer.release();
        QCOMPARE(wait(before).body, QByteArray("slow"));
    }

    // Runs with whatever settings the shared client has at that point, not with testSettings(),
    // and leaves them as they are.
    void sharedInstanceServesRequests() {
        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(ScriptedTcpPeer::reply(200, "shared"));
        QCOMPARE(&HttpClient::shared(), &HttpClient::shared());
        QCOMPARE(fetch(HttpClient::shared(), get(peer.url(u"/"_s))).body, QByteArray("shared"));
    }

    // --- What goes on the wire ----------------------------------------------------------------

    void headersArriveInOrderWithExactValues_data() {
        // Row values need exactly the type of their column. Qt Test stores a bare string literal
        // as a QString, so each text for a QByteArray column is wrapped explicitly.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<HttpHeaders>("headers");
        QTest::addColumn<QByteArray>("expectedHead"); // after the request line; {host}: Host line

        QTest::newRow("none") << QByteArray("GET") << HttpHeaders{}
                              << QByteArray("{host}\r\nAccept: */*");
        // libcurl takes "Name:" with nothing after it as an order to leave the header out, so
        // empty and blank values need care to get through. An empty value is expected as
        // "X-Account-Id:" with nothing behind the colon; a single space as "X-API-Key:  " with two
        // spaces, the separator and the value.
        QTest::newRow("bridge set")
            << QByteArray("GET")
            << HttpHeaders{{"User-Agent", "sovra/1.46"},
                           {"Content-Type", "application/json"},
                           {"X-Account-Id", ""},
                           {"X-API-Key", " "},
                           {"X-Device-Id", "mac-1"}}
            << QByteArray(
                   "{host}\r\nAccept: */*\r\nUser-Agent: sovra/1.46\r\nContent-Type: "
                   "application/json\r\nX-Account-Id:\r\nX-API-Key:  \r\nX-Device-Id: mac-1");
        // Blank and empty values in the opposite order to the row above, so that handling one of
        // them cannot depend on the header before it.
        QTest::newRow("blank first, empty next")
            << QByteArray("GET") << HttpHeaders{{"X-API-Key", " "}, {"X-Account-Id", ""}}
            << QByteArray("{host}\r\nAccept: */*\r\nX-API-Key:  \r\nX-Account-Id:");
        QTest::newRow("lone blank") << QByteArray("GET") << HttpHeaders{{"X-API-Key", " "}}
                                    << QByteArray("{host}\r\nAccept: */*\r\nX-API-Key:  ");
        QTest::newRow("lone empty") << QByteArray("GET") << HttpHeaders{{"X-Account-Id", ""}}
                                    << QByteArray("{host}\r\nAccept: */*\r\nX-Account-Id:");
        QTest::newRow("lone blank accept") << QByteArray("GET") << HttpHeaders{{"Accept", " "}}
                                           << QByteArray("{host}\r\nAccept:  ");
        QTest::newRow("own accept") << QByteArray("GET") << HttpHeaders{{"Accept", "text/x"}}
                                    << QByteArray("{host}\r\nAccept: text/x");
        // A tab counts as blank too and has to arrive as it is, after the usual separator space.
        QTest::newRow("blanks in a row")
            << QByteArray("GET") << HttpHeaders{{"A", "1"}, {"B", " "}, {"C", "\t"}, {"D", "4"}}
            << QByteArray("{host}\r\nAccept: */*\r\nA: 1\r\nB:  \r\nC: \t\r\nD: 4");
        // Only the first colon separates name from value. The later colon, the double space and
        // the trailing space all belong to the value and are not trimmed.
        QTest::newRow("value keeps colons and spaces")
            << QByteArray("GET") << HttpHeaders{{"X-Trace", "a: b  c "}}
            << QByteArray("{host}\r\nAccept: */*\r\nX-Trace: a: b  c ");
        // Content-Length is 2 for the body "{}" and follows the caller's headers. The blank key
        // right before it shows that a blank value at the end of the list survives as well.
        QTest::newRow("post, blank key last")
            << QByteArray("POST")
            << HttpHeaders{{"Content-Type", "application/json"}, {"X-API-Key", " "}}
            << QByteArray("{host}\r\nAccept: */*\r\nContent-Type: application/json\r\nX-API-Key:  "
                          "\r\nContent-Length: 2");
    }

    void headersArriveInOrderWithExactValues() {
        QFETCH(QByteArray, method);
        QFETCH(HttpHeaders, headers);
        QFETCH(QByteArray, expectedHead);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(ScriptedTcpPeer::reply(200, "ok"));
        HttpClient client(testSettings());
        // Each row carries the body "{}", the GET rows included. Their expected heads have no
        // Content-Length, so a GET that announced its body would fail the comparison.
        HttpRequest request = post(peer.url(u"/h"_s), "{}", headers);
        request.method = method;
        const HttpResult result = fetch(client, request);
        QVERIFY2(result.replied, qPrintable(result.errorText));

        QCOMPARE(peer.requests().size(), 1);
        const RawRequest received = peer.requests().first();
        QCOMPARE(received.requestLine(), method + " /h HTTP/1.1");
        // Skips the request line, which was checked above, and compares the whole rest at once.
        // Order, spacing, a duplicate and an extra header therefore all count. The head ends with
        // the last header value, without the closing blank line.
        QCOMPARE(received.head.mid(received.head.indexOf("\r\n") + 2),
                 expectedHead.replace("{host}", hostLine(peer)));
    }

    void postBodyArrivesExactlyWithoutExpect_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("expectedBody");

        // All 256 values, among them NUL, CR and LF. A body handled as a C string would end at its
        // first byte.
        QByteArray everyByte;
        for (int i = 0; i < 256; ++i)
            everyByte.append(static_cast<char>(i));
        // 102400 bytes that cycle through the alphabet. Because 26 doesn't divide the usual buffer
        // sizes, swapped blocks show up: byte 0 is 'a', but byte 16384 is 'e', since 16384 % 26 is
        // 4.
        QByteArray large(100 * 1024, '\0');
        for (qsizetype i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>('a' + i % 26);
        // libcurl 7.88 asks for "100 Continue" from 1 MiB on.
        const QByteArray huge = QByteArray(2 * 1024 * 1024 + 7, 'z') + "\r\n\r\nend";

        QTest::newRow("empty") << QByteArray("POST") << QByteArray() << QByteArray();
        QTest::newRow("every byte value") << QByteArray("POST") << everyByte << everyByte;
        QTest::newRow("100 KiB") << QByteArray("POST") << large << large;
        // 2097152 + 7 + 7 = 2097166 bytes, well past the size at which libcurl would ask first.
        // The blank line close to the end is part of the body and must not be taken for the end of
        // a header block.
        QTest::newRow("2 MiB") << QByteArray("POST") << huge << huge;
        QTest::newRow("GET sends no body")
            << QByteArray("GET") << QByteArray("dropped") << QByteArray();
    }

    void postBodyArrivesExactlyWithoutExpect() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, expectedBody);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(ScriptedTcpPeer::reply(200, "stored"));
        HttpClient client(testSettings());
        HttpRequest request = post(peer.url(u"/upload"_s), body);
        request.method = method;
        const HttpResult result = fetch(client, request);
        QVERIFY2(result.replied, qPrintable(result.errorText));

        const RawRequest received = peer.requests().first();
        QVERIFY(received.body == expectedBody);
        // The script has no "100 Continue" step, so a client that asked for one would pause before
        // sending the body.
        QCOMPARE(received.headerValues("Expect"), QList<QByteArray>());
        QCOMPARE(received.headerValues("Transfer-Encoding"), QList<QByteArray>());
        // headerValues() returns the text after the colon with its leading space, hence the " " in
        // front of the number. A POST with an empty body still has to announce " 0", while a GET
        // announces no length at all.
        if (method == "POST")
            QCOMPARE(received.headerValues("Content-Length"),
                     QList<QByteArray>{" " + QByteArray::number(body.size())});
        else
            QCOMPARE(received.headerValues("Content-Length"), QList<QByteArray>());
    }

    // --- Replies and transport failures -------------------------------------------------------

    void repliesAndTransportFailures_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<int>("timeoutMs"); // 0: the generous default
        QTest::addColumn<bool>("replied");
        // The type is long to match HttpResult::status, and the rows write 200L for the same
        // reason: an int value in a long column is a type mismatch for Qt Test.
        QTest::addColumn<long>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("errorPart");

        const QString none;
        // replied says that a complete HTTP reply came in, not that it was a success. The 404 and
        // 500 rows therefore expect true as well, with their body intact and no error text.
        QTest::newRow("200") << ScriptedTcpPeer::reply(200, "{\"ok\":1}") << 0 << true << 200L
                             << QByteArray("{\"ok\":1}") << none;
        QTest::newRow("404") << ScriptedTcpPeer::reply(404, "nope") << 0 << true << 404L
                             << QByteArray("nope") << none;
        QTest::newRow("500") << ScriptedTcpPeer::reply(500, "boom") << 0 << true << 500L
                             << QByteArray("boom") << none;
        // A 204 ends at the blank line although it has no Content-Length. The script doesn't close
        // the connection, so a client that waited for a body would time out.
        QTest::newRow("204 without body") << Script().send("HTTP/1.1 204 No Content\r\n\r\n") << 0
                                          << true << 204L << QByteArray() << none;
        // Chunk sizes are hexadecimal: 5 bytes "hello", 6 bytes " world", then the zero chunk that
        // ends the body. The sizes and line breaks must not show up in the result.
        QTest::newRow("chunked")
            << Script().send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"
                             "6\r\n world\r\n0\r\n\r\n")
            << 0 << true << 200L << QByteArray("hello world") << none;
        // With neither a length nor chunks, closing the connection is the regular end of the body.
        // The same close is an error in the rows further down, where a length or chunked framing
        // promised more.
        QTest::newRow("body ends with the connection")
            << Script().send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close").close() << 0
            << true << 200L << QByteArray("until close") << none;
        // The first cut falls inside the name "Content-Length" and the second inside the body, so
        // neither the header parser nor the body reader may count on getting whole units.
        QTest::newRow("answer in pieces") << Script()
                                                 .send("HTTP/1.1 200 OK\r\nContent-")
                                                 .delay(20ms)
                                                 .send("Length: 6\r\n\r\nab")
                                                 .delay(20ms)
                                                 .send("cdef")
                                          << 0 << true << 200L << QByteArray("abcdef") << none;

        // libcurl takes a reply without a status line for HTTP/0.9, which it refuses.
        QTest::newRow("not HTTP") << Script().send("SSH-2.0-OpenSSH_9.2\r\ngarbage\r\n").close()
                                  << 0 << false << 0L << QByteArray() << u"HTTP/0.9"_s;
        QTest::newRow("broken status line")
            << Script().send("HTTP/1.1 2x0 OK\r\nContent-Length: 2\r\n\r\nok").close() << 0 << false
            << 0L << QByteArray() << u"response code"_s;
        QTest::newRow("closed before reply")
            << Script().close() << 0 << false << 0L << QByteArray() << u"nothing"_s;
        // A reset makes the read fail, while the orderly close in the row above reads as an end of
        // data. libcurl words the two differently, so the expected fragments differ too.
        QTest::newRow("reset before reply")
            << Script().reset() << 0 << false << 0L << QByteArray() << u"receiving"_s;
        // The delay lets the client take in the first bytes, since a reset can discard data that
        // was not read yet. Although a 200 and part of the body came in, the result has to show
        // status 0 and an empty body.
        QTest::newRow("reset mid reply")
            << Script()
                   .send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial")
                   .delay(50ms)
                   .reset()
            << 0 << false << 0L << QByteArray() << u"receiving"_s;
        // 9 of the 100 announced bytes arrive before the close. What did come must not be passed
        // off as a whole body.
        QTest::newRow("length longer than body")
            << Script().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this").close() << 0
            << false << 0L << QByteArray() << u"partial"_s;
        QTest::newRow("bad chunk size")
            << Script()
                   .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n")
                   .close()
            << 0 << false << 0L << QByteArray() << u"chunk"_s;
        // The one chunk is complete, but the closing zero chunk is missing, so the body counts as
        // cut short.
        QTest::newRow("chunked cut short")
            << Script()
                   .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n")
                   .close()
            << 0 << false << 0L << QByteArray() << u"partial"_s;
        QTest::newRow("never answers")
            << Script() << 300 << false << 0L << QByteArray() << u"Timeout"_s;
        // 3 of 10 bytes arrive and then nothing more. The timeout covers the whole exchange, so a
        // reply that has started doesn't lift it.
        QTest::newRow("stalls mid body")
            << Script().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << 300 << false
            << 0L << QByteArray() << u"Timeout"_s;
    }

    void repliesAndTransportFailures() {
        QFETCH(Script, script);
        QFETCH(int, timeoutMs);
        QFETCH(bool, replied);
        QFETCH(long, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, errorPart);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(script);
        HttpClientSettings settings = testSettings();
        if (timeoutMs > 0)
            settings.requestTimeout = std::chrono::milliseconds(timeoutMs);
        HttpClient client(settings);

        // Both headers carry the secret, so the check on the error text covers the account header
        // as well as the key.
        const HttpResult result = fetch(
            client, get(peer.url(u"/r"_s), {{"X-API-Key", kSecret}, {"X-Account-Id", kSecret}}));
        // These three comparisons hold for failures too: the failing rows expect status 0 and an
        // empty body, so nothing of a broken reply leaks into the result.
        QCOMPARE(result.replied, replied);
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, body);
        if (replied) {
            QCOMPARE(result.errorText, QString());
        } else {
            // Matches a fragment and ignores case, because much of the wording comes from libcurl
            // and not from the client.
            QVERIFY2(result.errorText.contains(errorPart, Qt::CaseInsensitive),
                     qPrintable(result.errorText));
            QVERIFY(!result.errorText.contains(QString::fromLatin1(kSecret)));
        }
    }

    // Kept out of the table above because no script can express it: there is no peer, and the
    // connection attempt itself has to fail.
    void connectionRefusedFails() {
        HttpClient client(testSettings());
        const QUrl url(u"http://127.0.0.1:%1/"_s.arg(closedPort()));
        const HttpResult result = fetch(client, get(url, {{"X-API-Key", kSecret}}));
        QVERIFY(!result.replied);
        QCOMPARE(result.status, 0L);
        QVERIFY2(result.errorText.contains(u"connect"_s), qPrintable(result.errorText));
        QVERIFY(!result.errorText.contains(QString::fromLatin1(kSecret)));
    }

    void oversizedRepliesFail_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<bool>("replied");

        // 65536 bytes. The same number stands in the test below, as the maxReplyBytes setting and
        // inside the expected message, so all three change together.
        constexpr qint64 cap = 64 * 1024;
        const QByteArray atCap(cap, 'c');
        // The limit is inclusive: 65536 bytes pass, and the next row fails with 65537.
        QTest::newRow("exactly at the cap") << ScriptedTcpPeer::reply(200, atCap) << true;
        QTest::newRow("one byte over") << ScriptedTcpPeer::reply(200, atCap + 'x') << false;
        // Only the five bytes "start" are sent before the script holds, so counting received bytes
        // would not reach the limit. The announced length alone has to trigger the error;
        // otherwise the request would end in a timeout with a different text.
        QTest::newRow("huge announced length")
            << Script().send("HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\nstart").hold()
            << false;
        // No length is announced here, so the client has to count what it receives and break off
        // by itself.
        QTest::newRow("endless body") << Script()
                                             .send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
                                             .stream(QByteArray(4096, 'e'))
                                      << false;
        // The chunk size 1000 is hexadecimal and equals the 4096 bytes that follow it. Each chunk
        // is valid and far below the limit; it is their sum that exceeds it.
        QTest::newRow("endless chunks")
            << Script()
                   .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                   .stream("1000\r\n" + QByteArray(4096, 'e') + "\r\n")
            << false;
        // The limit applies whatever the status is, so an error page cannot grow without bound
        // either.
        QTest::newRow("endless error page")
            << Script()
                   .send("HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n")
                   .stream(QByteArray(4096, 'e'))
            << false;
    }

    void oversizedRepliesFail() {
        QFETCH(Script, script);
        QFETCH(bool, replied);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(script);
        HttpClientSettings settings = testSettings();
        settings.maxReplyBytes = 64 * 1024;
        HttpClient client(settings);

        const HttpResult result = fetch(client, get(peer.url(u"/big"_s)));
        QCOMPARE(result.replied, replied);
        if (replied) {
            QCOMPARE(result.body.size(), settings.maxReplyBytes);
        } else {
            // The bytes received up to the limit are dropped, so a caller cannot mistake them for
            // a complete reply.
            QVERIFY(result.body.isEmpty());
            QVERIFY2(result.errorText.contains(u"larger than the limit of 65536 bytes"_s),
                     qPrintable(result.errorText));
        }
    }

    // --- Redirects ----------------------------------------------------------------------------

    void sameOriginRedirectIsFollowed_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("expectedMethod");

        // Ten rows, each status once with GET and once with POST.
        for (int status : {301, 302, 303, 307, 308}) {
            QTest::addRow("GET %d", status) << QByteArray("GET") << status << QByteArray("GET");
            // 307 and 308 repeat the request unchanged, method and body included. After 301, 302
            // and 303 a POST goes on as a GET, as browsers do it.
            const bool keeps = status == 307 || status == 308;
            QTest::addRow("POST %d", status)
                << QByteArray("POST") << status << QByteArray(keeps ? "POST" : "GET");
        }
    }

    void sameOriginRedirectIsFollowed() {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, expectedMethod);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        // A relative Location has to be resolved against the URL of the request, and its query
        // string has to reach the peer.
        peer.enqueue(Script().send(redirect(status, "/landed?x=1")));
        peer.enqueue(ScriptedTcpPeer::reply(200, "landed"));
        HttpClient client(testSettings());
        HttpRequest request = post(peer.url(u"/start"_s), "{\"a\":1}",
                                   {{"Content-Type", "application/json"}, {"X-API-Key", kSecret}});
        request.method = method;

        const HttpResult result = fetch(client, request);
        QVERIFY2(result.replied, qPrintable(result.errorText));
        QCOMPARE(result.status, 200L);
        QCOMPARE(result.body, QByteArray("landed"));

        QCOMPARE(peer.requests().size(), 2);
        const RawRequest second = peer.requests().at(1);
        QCOMPARE(second.requestLine(), expectedMethod + " /landed?x=1 HTTP/1.1");
        // The key is sent again on the second request, which is acceptable because the redirect
        // stays on the same origin.
        QCOMPARE(second.headerValues("X-API-Key"), QList<QByteArray>{" " + kSecret});
        // A POST turned into a GET loses its body and the headers that described it.
        const bool keepsBody = expectedMethod == "POST";
        QCOMPARE(second.body, keepsBody ? QByteArray("{\"a\":1}") : QByteArray());
        QCOMPARE(second.headerValues("Content-Length").size(), keepsBody ? 1 : 0);
        // Depends on whether the method changed, not on whether there is a body. "GET 302" stays a
        // GET and keeps the caller's Content-Type, so one is expected; "POST 302" becomes a GET,
        // so none is.
        QCOMPARE(second.headerValues("Content-Type").size(), method == expectedMethod ? 1 : 0);
    }

    void redirectsStopAtTheLimit_data() {
        QTest::addColumn<int>("maxRedirects");
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("replied");

        // Two redirects under a limit of 2 make three requests, and the third gets the final 200.
        // In the next row the third request is answered by another redirect, which is one too
        // many.
        QTest::newRow("within") << 2 << 2 << true;
        QTest::newRow("one too many") << 2 << 3 << false;
        // A limit of 0 turns the very first redirect into an error; it does not mean "no limit",
        // and the redirect isn't handed back as a reply.
        QTest::newRow("none allowed") << 0 << 1 << false;
    }

    void redirectsStopAtTheLimit() {
        QFETCH(int, maxRedirects);
        QFETCH(int, hops);
        QFETCH(bool, replied);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        for (int i = 1; i <= hops; ++i)
            peer.enqueue(Script().send(redirect(302, "/hop" + QByteArray::number(i))));
        // Queued in the failing rows too. If the client followed one redirect too many there, it
        // would get this reply, or another redirect, and the checks below would notice.
        peer.enqueue(ScriptedTcpPeer::reply(200, "end"));
        HttpClientSettings settings = testSettings();
        settings.maxRedirects = maxRedirects;
        HttpClient client(settings);

        const HttpResult result = fetch(client, get(peer.url(u"/hop0"_s)));
        QCOMPARE(result.replied, replied);
        if (replied) {
            QCOMPARE(result.body, QByteArray("end"));
        } else {
            QVERIFY2(result.errorText.contains(u"redirected more than"_s),
                     qPrintable(result.errorText));
            // The original request plus each redirect allowed: 3 for a limit of 2, and 1 for a
            // limit of 0.
            QCOMPARE(peer.requests().size(), maxRedirects + 1);
        }
    }

    // A redirect to another origin is not an error. The client hands back the 3xx with its own
    // body, whereas going past the limit on the same origin fails the request.
    void redirectElsewhereIsReturnedAsTheReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location"); // {port}: this peer, {other}: another peer

        QTest::newRow("other port") << 302 << QByteArray("http://127.0.0.1:{other}/x");
        QTest::newRow("other port, 307") << 307 << QByteArray("http://127.0.0.1:{other}/x");
        // Without a scheme the target takes over http from the request. The port still differs, so
        // it is another origin.
        QTest::newRow("scheme relative") << 301 << QByteArray("//127.0.0.1:{other}/x");
        // The port is this peer's own, so only the host name differs. Origins are compared by
        // name, not by the address the name leads to.
        QTest::newRow("other host name") << 302 << QByteArray("http://localhost:{port}/x");
        // Host and port are the same here; the scheme alone makes it another origin.
        QTest::newRow("https") << 308 << QByteArray("https://127.0.0.1:{port}/x");
        QTest::newRow("file") << 302 << QByteArray("file:///etc/passwd");
        QTest::newRow("ftp") << 302 << QByteArray("ftp://127.0.0.1:{other}/x");
    }

    void redirectElsewhereIsReturnedAsTheReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, location);

        ScriptedTcpPeer peer;
        ScriptedTcpPeer other;
        QVERIFY(peer.listen());
        QVERIFY(other.listen());
        peer.enqueue(Script().send(redirect(status, withPorts(location, peer, other))));
        // Both peers have a reply ready, so a redirect followed by mistake would come back as
        // "followed" and not as a timeout that is hard to read.
        peer.enqueue(ScriptedTcpPeer::reply(200, "followed"));
        other.enqueue(ScriptedTcpPeer::reply(200, "followed"));
        HttpClient client(testSettings());

        const HttpResult result =
            fetch(client, post(peer.url(u"/start"_s), "body", {{"X-API-Key", kSecret}}));
        QVERIFY2(result.replied, qPrintable(result.errorText));
        QCOMPARE(result.status, long(status));
        QCOMPARE(result.body, QByteArray("moved"));
        QCOMPARE(peer.requests().size(), 1);
        // Counts connections, not requests, so even an attempt that sent nothing would be noticed.
        QCOMPARE(other.connectionCount(), 0);
    }

    // --- Requests refused before any network --------------------------------------------------

    void unsendableRequestsFailAtOnce_data() {
        QTest::addColumn<QByteArray>("url"); // {port}: a listening peer
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<HttpHeaders>("headers");
        QTest::addColumn<QString>("errorPart");

        const HttpHeaders none;
        QTest::newRow("file") << QByteArray("file:///etc/passwd") << QByteArray("GET") << none
                              << u"\"file\""_s;
        QTest::newRow("ftp") << QByteArray("ftp://127.0.0.1:{port}/") << QByteArray("GET") << none
                             << u"\"ftp\""_s;
        QTest::newRow("gopher") << QByteArray("gopher://127.0.0.1:{port}/") << QByteArray("GET")
                                << none << u"\"gopher\""_s;
        // An empty URL has no scheme either, so it is turned down with the same message as a
        // relative path.
        QTest::newRow("empty") << QByteArray() << QByteArray("GET") << none << u"relative"_s;
        QTest::newRow("relative") << QByteArray("/analyze") << QByteArray("POST") << none
                                  << u"relative"_s;
        QTest::newRow("no host") << QByteArray("http:///path") << QByteArray("GET") << none
                                 << u"host"_s;
        QTest::newRow("other method") << QByteArray("http://127.0.0.1:{port}/") << QByteArray("PUT")
                                      << none << u"GET and POST"_s;
        // Put on the wire as it is, this value would end its line and start a second header. The
        // error has to name the header but leave out the value, which contains the secret; the
        // test checks both.
        QTest::newRow("line break in value")
            << QByteArray("http://127.0.0.1:{port}/") << QByteArray("GET")
            << HttpHeaders{{"X-API-Key", kSecret + "\r\nX-Injected: 1"}} << u"X-API-Key"_s;
        // Written out, "X-A: b" would be read as a header X-A with a value of its own, so a colon
        // makes a name invalid.
        QTest::newRow("colon in name")
            << QByteArray("http://127.0.0.1:{port}/") << QByteArray("GET")
            << HttpHeaders{{"X-A: b", "c"}} << u"invalid name"_s;
        QTest::newRow("empty name") << QByteArray("http://127.0.0.1:{port}/") << QByteArray("GET")
                                    << HttpHeaders{{"", "c"}} << u"invalid name"_s;
    }

    void unsendableRequestsFailAtOnce() {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, method);
        QFETCH(HttpHeaders, headers);
        QFETCH(QString, errorPart);

        ScriptedTcpPeer peer;
        QVERIFY(peer.listen());
        peer.enqueue(ScriptedTcpPeer::reply(200, "reached"));
        HttpClient client(testSettings());
        // The rows use {port} alone, so the same peer serves for both arguments. A row without the
        // placeholder passes through unchanged.
        HttpRequest request =
            get(QUrl::fromEncoded(withPorts(url, peer, peer), QUrl::TolerantMode), headers);
        request.method = method;

        QFuture<HttpResult> future = client.send(request);
        QVERIFY(future.isFinished()); // decided on the spot, without the network thread
        const HttpResult result = future.result();
        QVERIFY(!result.replied);
        QVERIFY2(result.errorText.contains(errorPart), qPrintable(result.errorText));
        QVERIFY(!result.errorText.contains(QString::fromLatin1(kSecret)));
        QCOMPARE(peer.connectionCount(), 0);
    }

    // --- TLS ----------------------------------------------------------------------------------

    void tlsTrust_data() {
        QTest::addColumn<QString>("extraCaFile"); // relative: inside the certificate folder
        QTest::addColumn<bool>("replied");
        // Tells a refused certificate from a setting that cannot be used. The first is found out
        // during the handshake, after the connection is made; the second before the peer is
        // contacted.
        QTest::addColumn<bool>("connects");
        QTest::addColumn<QString>("errorPart");

        QTest::newRow("system store only") << QString() << false << true << u"certificate"_s;
        // A self-signed certificate is its own issuer, so the file the peer presents also works as
        // the authority that vouches for it.
        QTest::newRow("trusted through the extra file")
            << u"cert.pem"_s << true << true << QString();
        QTest::newRow("extra file missing")
            << u"missing.pem"_s << false << false << u"cannot be read"_s;
        QTest::newRow("extra file not PEM")
            << u"not-pem.txt"_s << false << false << u"no PEM certificate"_s;
    }

    void tlsTrust() {
        if (!m_tlsReady)
            QSKIP("openssl or Qt's TLS backend is not available");
        QFETCH(QString, extraCaFile);
        QFETCH(bool, replied);
        QFETCH(bool, connects);
        QFETCH(QString, errorPart);

        ScriptedTcpPeer peer;
        // TLS is switched on before listen(), so the first connection is already met with a
        // handshake.
        peer.useTls(m_certificate, m_key);
        QVERIFY(peer.listen());
        peer.enqueue(ScriptedTcpPeer::reply(200, "secure"));
        HttpClientSettings settings = testSettings();
        // An empty name has to leave the setting unset. Passed through tlsFile() it would become a
        // path inside the temporary folder, and the row would test an unusable file instead of the
        // system store.
        if (!extraCaFile.isEmpty())
            settings.extraCaFile = tlsFile(extraCaFile);
        HttpClient client(settings);

        const HttpResult result = fetch(client, get(peer.url(u"/tls"_s), {{"X-API-Key", kSecret}}));
        QCOMPARE(result.replied, replied);
        if (replied) {
            QCOMPARE(result.body, QByteArray("secure"));
        } else {
            QVERIFY2(result.errorText.contains(errorPart), qPrintable(result.errorText));
            QVERIFY(!result.errorText.contains(QString::fromLatin1(kSecret)));
            // Trust is settled before any HTTP is sent, so in the failing rows the key has not
            // reached the peer.
            QCOMPARE(peer.requests().size(), 0);
        }
        QCOMPARE(peer.connectionCount() > 0, connects);
    }

    void tlsRedirects_data() {
        QTest::addColumn<QByteArray>("scheme");
        QTest::addColumn<bool>("followed");

        QTest::newRow("https to https, same origin") << QByteArray("https") << true;
        // Host and port stay the same, so dropping from https to http is the only difference, and
        // it is enough to keep the redirect from being followed.
        QTest::newRow("https to http, same host and port") << QByteArray("http") << false;
    }

    void tlsRedirects() {
        if (!m_tlsReady)
            QSKIP("openssl or Qt's TLS backend is not available");
        QFETCH(QByteArray, scheme);
        QFETCH(bool, followed);

        ScriptedTcpPeer peer;
        peer.useTls(m_certificate, m_key);
        QVERIFY(peer.listen());
        // An absolute URL back to this very peer, so the scheme from the row decides whether the
        // origin is the same.
        const QByteArray location =
            scheme + "://127.0.0.1:" + QByteArray::number(peer.port()) + "/next";
        peer.enqueue(Script().send(redirect(302, location)));
        peer.enqueue(ScriptedTcpPeer::reply(200, "next"));
        HttpClientSettings settings = testSettings();
        settings.extraCaFile = tlsFile(u"cert.pem"_s);
        HttpClient client(settings);

        const HttpResult result =
            fetch(client, get(peer.url(u"/start"_s), {{"X-API-Key", kSecret}}));
        // Holds for both rows: a redirect that isn't followed is still a reply, with status 302.
        QVERIFY2(result.replied, qPrintable(result.errorText));
        QCOMPARE(result.status, followed ? 200L : 302L);
        QCOMPARE(peer.requests().size(), followed ? 2 : 1);
        QCOMPARE(peer.connectionCount(), 1); // no plain connection was ever attempted
    }
};

// A QCoreApplication is enough: the tests need its event loop for co_await and the polling macros,
// but no windows or images. The "GUI thread" in the first test is simply the application's main
// thread.
SOVRA_TEST_MAIN(QCoreApplication, TestHttpClient)
#include "test_http_client.moc"
