/*
 * Starts a local HTTP server inside the test process, sends it requests and compares the answers,
 * the requests it recorded and the lines it logged. One client goes through Qt's network classes
 * with the program's usual headers; the other writes exact bytes to a socket, for requests and
 * replies that Qt would tidy up or refuse. The server answers from its own rules unless replies
 * were queued beforehand, which are then used up first. Waiting is done in the event loop, so that
 * client and server can both make progress. The last group runs the server as a separate program
 * and reads its output, exit code and error text.
 */
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/stdout_capture.h"
#include "support/test_home.h"

#include <QDir>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// An upper limit for the waits, not a delay: each ends as soon as its condition holds.
constexpr int kWaitMs = 20000;
// Client sends this key unless told otherwise, so servers that require none receive it too. The
// key tests derive their near misses from it.
const QByteArray kKey = "key-5d1c8e07";

// A PNG signature followed by bytes that look like multipart syntax, so a parser that splits on
// anything but the exact boundary line would damage it.
QByteArray fakePng(char tag) {
    // The first two pieces are given with their lengths because the second holds a NUL, at which a
    // C string would end. The result is 8 + 8 + 4 + 1 + 300 + 4 = 325 bytes, and the tag byte
    // tells one image from another.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("\r\n--\r\n\0\xff", 8) + "IHDR" +
           QByteArray(1, tag) + QByteArray(300, '\0') + "\r\n--";
}

// What came back for one request. Status 0 means that no HTTP answer arrived; an absent header is
// an empty string.
struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray allow;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    // A body that is not a JSON object gives an empty object, so a lookup in it yields an
    // undefined value and the comparison fails without a crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Waits for the reply and takes what came back.
Answer finish(QNetworkReply* reply) {
    // A reply that is already finished does not emit the signal again, so waiting for it would use
    // up the whole limit.
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(kWaitMs);
    Answer answer;
    // Without a status line the attribute is an invalid QVariant, which toInt() turns into 0.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.allow = reply->rawHeader("Allow");
    answer.body = reply->readAll();
    answer.error = reply->error();
    // The caller must not use the reply after this; what is needed from it has been copied into
    // the answer.
    reply->deleteLater();
    return answer;
}

// Sends the three exchanges the way the program does, with the headers it sends.
class Client {
public:
    // Keeps a proxy set up on the machine from getting between the client and the loopback
    // address.
    Client() { m_manager.setProxy(QNetworkProxy::NoProxy); }

    // The base URL has to end in a slash: resolving "sovra/analyze" against ".../v2/" appends it,
    // while against ".../v2" it would replace "v2".
    QNetworkReply* analyze(const QUrl& base, const QByteArray& png, const QByteArray& key = kKey) {
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const auto addText = [form](const char* name, const QByteArray& value) {
            QHttpPart part;
            part.setRawHeader("Content-Disposition",
                              "form-data; name=\"" + QByteArray(name) + "\"");
            part.setBody(value);
            form->append(part);
        };
        addText("account_id", "acct-7");
        addText("platform", "macos");
        addText("client_version", "1.46.0");
        addText("captured_at_ms", "1700000000123");
        QHttpPart image;
        image.setRawHeader("Content-Disposition",
                           R"(form-data; name="image"; filename="chart.png")");
        image.setRawHeader("Content-Type", "image/png");
        image.setBody(png);
        form->append(image);

        // No Content-Type is set here: post() with a QHttpMultiPart writes it itself, with the
        // boundary it has chosen.
        QNetworkRequest request = withKey(base.resolved(QUrl(u"sovra/analyze"_s)), key);
        request.setRawHeader("X-Platform", "macos");
        request.setRawHeader("X-Client-Version", "1.46.0");
        request.setRawHeader("User-Agent", "SovraCapture-Mac/1.46.0");
        QNetworkReply* reply = m_manager.post(request, form);
        // The form must live until the upload is over, since the network manager reads from it
        // meanwhile. As a child of the reply it is deleted along with it.
        form->setParent(reply);
        return reply;
    }

    QNetworkReply* registry(const QUrl& base, const QByteArray& key = kKey) {
        QNetworkRequest request = withKey(base.resolved(QUrl(u"api/registry/pairs"_s)), key);
        request.setRawHeader("X-Client-Version", "1.46.0");
        return m_manager.get(request);
    }

    // The preset is pasted into the JSON text without escaping, so it must not contain quotes or
    // backslashes.
    QNetworkReply* riskPreset(const QUrl& base, const QByteArray& preset,
                              const QByteArray& key = kKey) {
        return send("POST", base.resolved(QUrl(u"api/account/risk_preset"_s)), "application/json",
                    R"({"account_id":"acct-7","risk_preset":")" + preset + R"("})", key);
    }

    // Takes whatever method and body a test needs, including methods that HTTP does not know. An
    // empty content type is left unset, not sent as an empty header.
    QNetworkReply* send(const QByteArray& method, const QUrl& url, const QByteArray& contentType,
                        const QByteArray& body, const QByteArray& key = kKey) {
        QNetworkRequest request = withKey(url, key);
        if (!contentType.isEmpty())
            request.setRawHeader("Content-Type", contentType);
        return m_manager.sendCustomRequest(request, method, body);
    }

private:
    // An empty key sends no key headers at all.
    static QNetworkRequest withKey(const QUrl& url, const QByteArray& key) {
        // The key goes out twice, as X-API-Key and as Authorization, with the same bare value. The
        // account header is sent with or without a key.
        QNetworkRequest request(url);
        if (!key.isEmpty()) {
            request.setRawHeader("X-API-Key", key);
            request.setRawHeader("Authorization", key);
        }
        request.setRawHeader("X-Account-Id", "acct-7");
        return request;
    }

    // Owns the replies it creates, so a Client has to outlive those it hands out.
    QNetworkAccessManager m_manager;
};

// Sends exactly the given bytes, for what an HTTP library would never send.
class RawClient {
public:
    // Connecting goes on in the background. send() may follow at once, as the socket buffers what
    // is written until the connection stands.
    explicit RawClient(quint16 port) {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket,
                         [this] { m_received += m_socket.readAll(); });
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    QByteArray received() const { return m_received; }
    QTcpSocket& socket() { return m_socket; }

    // True once a whole response (headers and Content-Length bytes of body) has arrived.
    bool hasWholeResponse() const {
        // The blank line ends the headers. Until it has arrived, the length cannot be relied on.
        const qsizetype headersEnd = m_received.indexOf("\r\n\r\n");
        if (headersEnd < 0)
            return false;
        // The leading line break makes the name match only at the start of a header line. A
        // response without Content-Length never counts as whole, so this does not suit chunked
        // answers.
        static const QRegularExpression lengthPattern(u"\r\nContent-Length: *(\\d+)"_s,
                                                      QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match =
            lengthPattern.match(QString::fromLatin1(m_received.first(headersEnd)));
        // The 4 is the length of the blank line's "\r\n\r\n". With headers ending at 40 and a
        // Content-Length of 18, the response is whole from 62 bytes on.
        return match.hasMatch() &&
               m_received.size() - headersEnd - 4 >= match.captured(1).toLongLong();
    }

    // "HTTP/1.1 " takes nine characters and the three digits of the code follow. Before anything
    // has arrived this is 0.
    int status() const { return m_received.mid(9, 3).toInt(); }
    // Meaningful only after hasWholeResponse(): without the blank line indexOf() gives -1 and the
    // cut would fall at byte 3.
    QByteArray body() const { return m_received.mid(m_received.indexOf("\r\n\r\n") + 4); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
};

// Writes the headers in the order and spelling given and adds none, so the caller has to supply
// Host and Content-Length where they matter.
QByteArray withHeaders(const QByteArray& requestLine, const ServerHeaders& headers,
                       const QByteArray& body) {
    QByteArray bytes = requestLine + "\r\n";
    for (const auto& [name, value] : headers)
        bytes += name + ": " + value + "\r\n";
    return bytes + "\r\n" + body;
}

// A failed QCOMPARE leaves only this helper, not the test that called it. Callers therefore ask
// QTest::currentTestFailed() afterwards.
void compareRequests(const ReceivedRequest& actual, const ReceivedRequest& expected) {
    QCOMPARE(actual.method, expected.method);
    QCOMPARE(actual.path, expected.path);
    // Pairs are compared before the counts, so a failure shows the first header that differs. The
    // smaller size keeps both at() calls in range when one list is shorter.
    for (qsizetype i = 0; i < std::min(actual.headers.size(), expected.headers.size()); ++i) {
        QCOMPARE(actual.headers.at(i).first, expected.headers.at(i).first);
        QCOMPARE(actual.headers.at(i).second, expected.headers.at(i).second);
    }
    QCOMPARE(actual.headers.size(), expected.headers.size());
    QCOMPARE(actual.body, expected.body);
}

// The marker keeps a file that cannot be opened apart from one that is there but empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString programPath() {
    return QStringLiteral(SOVRA_LOCAL_SERVER_PROGRAM);
}

} // namespace

// Needed for the fault column of the scripted faults table, and placed outside the unnamed
// namespace as the macro demands.
Q_DECLARE_METATYPE(AnswerFault)

class TestLocalServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- The three exchanges, answered by the server itself ---

    void analyzeAnswersWithTheSignalCycleInOrder_data() {
        // Each row expects four answers, one more than the longest cycle has words, so that the
        // step from the last word back to the first is seen.
        QTest::addColumn<QStringList>("cycle");
        QTest::addColumn<QStringList>("expected");
        // Read from a fresh options object, so the row checks the default as it is and not a copy
        // of it.
        QTest::newRow("default") << LocalServerOptions{}.signalCycle
                                 << QStringList{u"BUY"_s, u"SELL"_s, u"HOLD"_s, u"BUY"_s};
        QTest::newRow("two words") << QStringList{u"HOLD"_s, u"BUY"_s}
                                   << QStringList{u"HOLD"_s, u"BUY"_s, u"HOLD"_s, u"BUY"_s};
        QTest::newRow("one word") << QStringList{u"SELL"_s}
                                  << QStringList{u"SELL"_s, u"SELL"_s, u"SELL"_s, u"SELL"_s};
        // An empty cycle falls back on the default words, so there is a signal to answer with.
        QTest::newRow("empty is the default")
            << QStringList{} << QStringList{u"BUY"_s, u"SELL"_s, u"HOLD"_s, u"BUY"_s};
    }

    void analyzeAnswersWithTheSignalCycleInOrder() {
        QFETCH(QStringList, cycle);
        QFETCH(QStringList, expected);

        LocalServerOptions options;
        options.signalCycle = cycle;
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        Client client;
        QStringList answered;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // finish() waits for each answer before the next request goes out, so the requests
            // reach the server in the order of the loop.
            const Answer answer = finish(client.analyze(server.baseUrl(), fakePng('a')));
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.contentType, "application/json");
            QVERIFY(!answer.json().value(u"rule_name"_s).toString().isEmpty());
            answered.append(answer.json().value(u"signal"_s).toString());
        }
        QCOMPARE(answered, expected);
    }

    void registryListsPairs() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        Client client;
        const Answer answer = finish(client.registry(server.baseUrl()));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, "application/json");
        const QJsonArray pairs = answer.json().value(u"pairs"_s).toArray();
        QVERIFY(pairs.size() >= 2);
        QVERIFY(pairs.contains(u"EURUSD"_s));
        for (const QJsonValue& pair : pairs)
            QVERIFY(pair.isString());
        // Compared as a JSON value, so the type counts too: the string "true" or the number 1
        // would fail.
        QCOMPARE(answer.json().value(u"indicators_required"_s), QJsonValue(true));
    }

    void riskPresetCalculatesTheLotSize_data() {
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<double>("lotSize");
        QTest::newRow("conservative") << QByteArray("conservative") << 0.01;
        QTest::newRow("balanced") << QByteArray("balanced") << 0.05;
        QTest::newRow("aggressive") << QByteArray("aggressive") << 0.1;
        // The preset is matched without regard to letter case.
        QTest::newRow("any letter case") << QByteArray("Aggressive") << 0.1;
    }

    void riskPresetCalculatesTheLotSize() {
        QFETCH(QByteArray, preset);
        QFETCH(double, lotSize);

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        Client client;
        const Answer answer = finish(client.riskPreset(server.baseUrl(), preset));
        QCOMPARE(answer.status, 200);
        // An exact comparison: the number in the answer has to parse to the same double as the
        // literal in the table, and a string would fail.
        QCOMPARE(answer.json().value(u"calculated_lot_size"_s), QJsonValue(lotSize));
    }

    void endpointsAreAnsweredUnderABasePath() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        Client client;
        // The trailing slash keeps "v2" in the path when the endpoints are resolved against it.
        const QUrl base = server.baseUrl().resolved(QUrl(u"team/v2/"_s));
        QCOMPARE(finish(client.analyze(base, fakePng('a'))).status, 200);
        QCOMPARE(finish(client.registry(base)).status, 200);
        QCOMPARE(finish(client.riskPreset(base, "balanced")).status, 200);
        // The endpoint is recognised behind any such prefix, but the path is recorded in full.
        QCOMPARE(server.received().first().path, "/team/v2/sovra/analyze");
    }

    // --- What the server records ---

    void requestIsRecordedExactlyAsItArrived() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        // Collects what the signal carries, to be compared with what received() holds: both must
        // tell the same.
        QList<ReceivedRequest> signalled;
        connect(&server, &LocalAnalysisServer::requestReceived, this,
                [&signalled](const ReceivedRequest& request) { signalled.append(request); });

        const QByteArray boundary = "SovraBoundary-0F3A";
        // Put together by hand so that its bytes are known exactly. The image ends in "\r\n--" and
        // the real delimiter follows directly, so a parser has to tell the two apart.
        const QByteArray body = "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"account_id\"\r\n\r\n"
                                "acct-7\r\n--" +
                                boundary +
                                "\r\nContent-Disposition: form-data; name=\"image\"; "
                                "filename=\"chart.png\"\r\nContent-Type: image/png\r\n\r\n" +
                                fakePng('r') + "\r\n--" + boundary + "--\r\n";
        ReceivedRequest expected;
        expected.method = "POST";
        // The request below is sent with "?debug=1"; the recorded path leaves the query out.
        expected.path = "/base/sovra/analyze";
        // The odd spelling of the key header, the two X-Trace entries and the order must all come
        // through as sent: names are not changed and repeated headers are not merged.
        expected.headers = {{"Host", "127.0.0.1"},
                            {"x-api-KEY", kKey},
                            {"Authorization", kKey},
                            {"X-Account-Id", "acct-7"},
                            {"X-Platform", "macos"},
                            {"X-Client-Version", "1.46.0"},
                            {"User-Agent", "SovraCapture-Mac/1.46.0"},
                            {"X-Trace", "first"},
                            {"x-trace", "second"},
                            {"Content-Type", "multipart/form-data; boundary=" + boundary},
                            {"Content-Length", QByteArray::number(body.size())}};
        expected.body = body;

        RawClient raw(server.port());
        // The same list serves as input and as expectation, so a header the server added or
        // dropped would show.
        raw.send(withHeaders("POST /base/sovra/analyze?debug=1 HTTP/1.1", expected.headers, body));
        QTRY_VERIFY_WITH_TIMEOUT(raw.hasWholeResponse(), kWaitMs);
        QCOMPARE(raw.status(), 200);
        QCOMPARE(QJsonDocument::fromJson(raw.body()).object().value(u"signal"_s), u"BUY"_s);

        QCOMPARE(server.received().size(), 1);
        compareRequests(server.received().first(), expected);
        // The helper's failure did not end this function, so it is done here, before later checks
        // add confusing messages.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(signalled.size(), 1);
        compareRequests(signalled.first(), expected);
        if (QTest::currentTestFailed())
            return;

        // Clearing empties the record but leaves the server listening; the next request is again
        // the first in the list.
        server.clearReceived();
        QVERIFY(server.received().isEmpty());
        Client client;
        QCOMPARE(finish(client.registry(server.baseUrl())).status, 200);
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(server.received().first().method, "GET");
        QCOMPARE(server.received().first().path, "/api/registry/pairs");
    }

    void requestIsRecordedBeforeItsDelayedReplyAndShutdownDropsIt() {
        // Held by pointer so that the server can be destroyed in the middle of the test.
        auto server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(server->listen());
        int signalled = 0;
        connect(server.get(), &LocalAnalysisServer::requestReceived, this,
                [&signalled] { ++signalled; });
        // Ten minutes is far beyond the 20 seconds of kWaitMs, so this reply cannot arrive while
        // the test runs.
        server->enqueueReply({200, "{}", "application/json", 10min});

        Client client;
        QNetworkReply* reply = client.registry(server->baseUrl());
        // The request is on record while its reply is still unfinished, which shows that recording
        // does not wait for the answer.
        QTRY_COMPARE_WITH_TIMEOUT(server->received().size(), 1, kWaitMs);
        QCOMPARE(signalled, 1);
        QCOMPARE(server->received().first().path, "/api/registry/pairs");
        QVERIFY(!reply->isFinished());

        // Destroying the server drops the waiting reply and its connection. The client sees an
        // error and status 0, as no status line was ever sent.
        server.reset();
        const Answer answer = finish(reply);
        QVERIFY(answer.error != QNetworkReply::NoError);
        QCOMPARE(answer.status, 0);
    }

    // --- Scripted replies ---

    void scriptedFaultsBreakTheExchangeAndAreTallied_data() {
        QTest::addColumn<AnswerFault>("fault");
        QTest::addColumn<QByteArray>("start"); // what the client receives first, empty: nothing
        // Whether the server ends the connection. The test waits differently for the two cases.
        QTest::addColumn<bool>("closes");

        QTest::newRow("none") << AnswerFault::None << QByteArray("HTTP/1.1 200 OK\r\n") << false;
        QTest::newRow("close") << AnswerFault::Close << QByteArray() << true;
        QTest::newRow("reset") << AnswerFault::Reset << QByteArray() << true;
        // The announced 18 bytes are more than the 16 of the scripted body, so the answer stays
        // incomplete however much of it arrives.
        QTest::newRow("truncate") << AnswerFault::Truncate
                                  << QByteArray("HTTP/1.1 200 \r\nContent-Length: 18\r\n\r\n{\"sig")
                                  << true;
        // A chunk size has to be hexadecimal, which "zz" is not.
        QTest::newRow("bad chunks")
            << AnswerFault::BadChunks
            << QByteArray("HTTP/1.1 200 \r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << true;
        // The announced length does not fit into 32 bits. The connection stays open, so the client
        // is left waiting for the rest.
        QTest::newRow("huge length")
            << AnswerFault::HugeLength
            << QByteArray("HTTP/1.1 200 \r\nContent-Length: 10000000000\r\n\r\n") << false;
    }

    void scriptedFaultsBreakTheExchangeAndAreTallied() {
        QFETCH(AnswerFault, fault);
        QFETCH(QByteArray, start);
        QFETCH(bool, closes);

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        ScriptedReply reply{200, R"({"signal":"BUY"})", "application/json", 0ms};
        // Set apart from the four values in the braces, which leave the fault at its default.
        reply.fault = fault;
        server.enqueueReply(reply);

        RawClient client(server.port());
        // The body "{}" is no form with an image and would be refused by the server's own rules; a
        // scripted reply is given without that check.
        client.send("POST /sovra/analyze HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
        QTRY_COMPARE_WITH_TIMEOUT(server.analyzeTally().received, 1, kWaitMs);
        // Where the server closes, the end of the connection is awaited first, so that what has
        // been received is final. Where it does not, the first bytes are awaited and the
        // connection must still stand.
        if (closes) {
            QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QAbstractSocket::UnconnectedState,
                                      kWaitMs);
            QVERIFY2(client.received().startsWith(start), client.received().constData());
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(client.received().startsWith(start),
                                      client.received().constData(), kWaitMs);
            QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
        }
        // startsWith() holds for an empty prefix whatever was received, so the rows that expect
        // nothing need this exact check.
        if (start.isEmpty())
            QCOMPARE(client.received(), QByteArray());

        const AnalyzeTally tally = server.analyzeTally();
        // A faulted reply counts as faulted and not as answered. For the row without a fault the
        // tally is answered 1 and faulted 0, for the others the reverse.
        QCOMPARE(tally.answered, fault == AnswerFault::None ? 1 : 0);
        QCOMPARE(tally.answeredOk, tally.answered);
        QCOMPARE(tally.faulted, fault == AnswerFault::None ? 0 : 1);
        // A connection the server broke on purpose must not be counted as a client that left.
        QCOMPARE(tally.clientGone, 0);
    }

    // Status, body and content type have to reach the client as scripted, including an unnamed
    // code, an empty body and a missing content type.
    void scriptedRepliesComeFirstInOrder_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("server error")
            << 503 << QByteArray(R"({"error":"busy"})") << QByteArray("application/json");
        QTest::newRow("plain text")
            << 429 << QByteArray("slow down") << QByteArray("text/plain; charset=utf-8");
        QTest::newRow("odd signal") << 200 << QByteArray(R"({"action":"sell","rule":"x"})")
                                    << QByteArray("application/json");
        QTest::newRow("code Qt has no name for")
            << 299 << QByteArray("[]") << QByteArray("application/json");
        QTest::newRow("empty body") << 401 << QByteArray() << QByteArray("application/json");
        // With no type scripted the header is left out, which the client side reads as an empty
        // string.
        QTest::newRow("no content type") << 200 << QByteArray("raw") << QByteArray();
    }

    void scriptedRepliesComeFirstInOrder() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        server.enqueueReply({status, body, contentType, 0ms});
        // A second reply, unlike any in the table, shows that the queue is taken in order and that
        // each entry is used once.
        server.enqueueReply({418, "second", "text/plain", 0ms});

        // Scripted replies go to whatever path comes next.
        Client client;
        const Answer first = finish(client.analyze(server.baseUrl(), fakePng('s')));
        QCOMPARE(first.status, status);
        QCOMPARE(first.body, body);
        QCOMPARE(first.contentType, contentType);

        const Answer second = finish(client.registry(server.baseUrl()));
        QCOMPARE(second.status, 418);
        QCOMPARE(second.body, "second");

        // The queue is used up: the server answers itself again, its cycle untouched.
        const Answer third = finish(client.analyze(server.baseUrl(), fakePng('s')));
        QCOMPARE(third.status, 200);
        // BUY is the first word of the default cycle, so the two scripted replies before it have
        // not moved the cycle on.
        QCOMPARE(third.json().value(u"signal"_s), u"BUY"_s);
        // Requests with a scripted answer are recorded like any other.
        QCOMPARE(server.received().size(), 3);
    }

    void aDelayedReplyHoldsUpNoOtherRequest() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        // The first request is held for 400 ms and the second is answered without delay, so a
        // server that handled them one after the other would finish them as 1, 2.
        server.enqueueReply({200, R"({"signal":"SELL"})", "application/json", 400ms});
        server.enqueueReply({200, R"({"signal":"BUY"})", "application/json", 0ms});

        Client client;
        QList<int> finishedOrder;
        QNetworkReply* first = client.analyze(server.baseUrl(), fakePng('1'));
        // The order is noted as the signals come in, since both replies are finished by the time
        // it is compared.
        connect(first, &QNetworkReply::finished, this, [&] { finishedOrder.append(1); });
        // The first request must be the first to arrive, so it takes the first scripted reply.
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, kWaitMs);
        QNetworkReply* second = client.analyze(server.baseUrl(), fakePng('2'));
        connect(second, &QNetworkReply::finished, this, [&] { finishedOrder.append(2); });

        QTRY_COMPARE_WITH_TIMEOUT(finishedOrder.size(), 2, kWaitMs);
        QCOMPARE(finishedOrder, (QList<int>{2, 1}));
        // Both replies are finished already, so finish() only reads them. The bodies show that
        // each request kept the reply it was given on arrival.
        QCOMPARE(finish(first).body, R"({"signal":"SELL"})");
        QCOMPARE(finish(second).body, R"({"signal":"BUY"})");
    }

    void aClientGoneDuringTheDelayLeavesTheServerRunning() {
        LocalServerOptions options;
        options.logRequests = true;
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        // Leaves time for the client to break off after the request is recorded and before the
        // answer is due.
        server.enqueueReply({200, "{}", "application/json", 200ms});

        StdoutCapture out;
        {
            RawClient raw(server.port());
            raw.send("GET /api/registry/pairs HTTP/1.1\r\nHost: x\r\n\r\n");
            QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, kWaitMs);
            // Drops the connection at once instead of closing it in an orderly way.
            raw.socket().abort();
        }
        // The abandoned request still gets its log line, with the scripted status.
        QTRY_VERIFY_WITH_TIMEOUT(out.text().contains("GET /api/registry/pairs 200"), kWaitMs);

        Client client;
        // The queue is empty again, so this is the server's own answer and shows it still serves.
        QCOMPARE(finish(client.registry(server.baseUrl())).status, 200);
    }

    // --- The API key ---

    void aRequiredKeyIsCheckedAndNeverLogged_data() {
        QTest::addColumn<QByteArray>("exchange");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("status");
        // One character short, one too many and one changed at the end: the key has to be equal as
        // a whole, and a common beginning is not enough.
        const QByteArray prefix = kKey.chopped(1);
        const QByteArray lastCharChanged = prefix + 'X';
        QTest::newRow("analyze, right key") << QByteArray("analyze") << kKey << 200;
        QTest::newRow("analyze, no key") << QByteArray("analyze") << QByteArray() << 401;
        QTest::newRow("analyze, last char differs")
            << QByteArray("analyze") << lastCharChanged << 401;
        QTest::newRow("registry, right key") << QByteArray("registry") << kKey << 200;
        QTest::newRow("registry, key cut short") << QByteArray("registry") << prefix << 401;
        QTest::newRow("registry, key with more") << QByteArray("registry") << kKey + "0" << 401;
        QTest::newRow("risk preset, right key") << QByteArray("risk") << kKey << 200;
        QTest::newRow("risk preset, other key") << QByteArray("risk") << QByteArray("nope") << 401;
        // The key is checked before the path, so a client without one gets 401 here and not the
        // 404 of an unknown path.
        QTest::newRow("unknown path, no key") << QByteArray("unknown") << QByteArray() << 401;
    }

    void aRequiredKeyIsCheckedAndNeverLogged() {
        QFETCH(QByteArray, exchange);
        QFETCH(QByteArray, key);
        QFETCH(int, status);

        LocalServerOptions options;
        options.requiredApiKey = QString::fromLatin1(kKey);
        options.logRequests = true;
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        Client client;

        // Capturing starts after the server listens, so the one line expected below is that of the
        // request.
        StdoutCapture out;
        QNetworkReply* reply = nullptr;
        QByteArray method = "POST";
        QByteArray path;
        // Sends the exchange named by the row and notes the method and path that its log line has
        // to show.
        if (exchange == "analyze") {
            reply = client.analyze(server.baseUrl(), fakePng('k'), key);
            path = "/sovra/analyze";
        } else if (exchange == "registry") {
            reply = client.registry(server.baseUrl(), key);
            method = "GET";
            path = "/api/registry/pairs";
        } else if (exchange == "risk") {
            reply = client.riskPreset(server.baseUrl(), "balanced", key);
            path = "/api/account/risk_preset";
        } else {
            path = "/api/elsewhere";
            reply = client.send("GET", server.baseUrl().resolved(QUrl(u"api/elsewhere"_s)), {}, {},
                                key);
            method = "GET";
        }
        const Answer answer = finish(reply);
        QCOMPARE(answer.status, status);
        if (status == 401) {
            QCOMPARE(answer.contentType, "application/json");
            QVERIFY(!answer.json().value(u"error"_s).toString().isEmpty());
        }

        const QList<QByteArray> lines = out.lines();
        // One request gives one line, whether it was accepted or refused.
        QCOMPARE(lines.size(), 1);
        // The line is one field without spaces, then method, path, status and the size of the
        // request body, as in "GET /api/registry/pairs 401 0 bytes". The path is escaped so that
        // it is matched literally.
        const QRegularExpression logLine(
            u"^\\S+ %1 %2 %3 %4 bytes$"_s
                .arg(QString::fromLatin1(method),
                     QRegularExpression::escape(QString::fromLatin1(path)))
                .arg(status)
                .arg(server.received().first().body.size()));
        QVERIFY2(logLine.match(QString::fromUtf8(lines.first())).hasMatch(), lines.first());
        // Looks for the first six characters only, so that a shortened key in the log fails too.
        // An empty key is left out because contains() is true for an empty text.
        if (!key.isEmpty())
            QVERIFY2(!out.text().contains(key.left(6)), out.text());
        // The required key must stay out of the output as well, also when the client sent a
        // different one.
        QVERIFY(!out.text().contains(kKey.left(6)));
    }

    void aRejectedAnalyzeDoesNotAdvanceTheCycle() {
        LocalServerOptions options;
        options.requiredApiKey = QString::fromLatin1(kKey);
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        Client client;
        // This request is well formed apart from its key, so only the refusal can be why the next
        // one still gets the first word of the cycle.
        QCOMPARE(finish(client.analyze(server.baseUrl(), fakePng('w'), "wrong")).status, 401);
        QCOMPARE(finish(client.analyze(server.baseUrl(), fakePng('r'))).json().value(u"signal"_s),
                 u"BUY"_s);
    }

    // --- Bad input ---

    void badRequestsGetAJsonError_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // The Allow header expected with the answer: filled for the 405 rows, empty for the
        // others.
        QTest::addColumn<QByteArray>("allow");

        const QByteArray png = fakePng('b');
        // Closes a form: the parts followed by "--B0UND--". A test that wants an unclosed form
        // uses part() alone.
        const auto form = [](const QByteArray& boundary, const QByteArray& parts) {
            return parts + "--" + boundary + "--\r\n";
        };
        // One part is the delimiter line, its headers, a blank line and the data. The final line
        // break belongs to the next delimiter, not to the data.
        const auto part = [](const QByteArray& boundary, const QByteArray& headers,
                             const QByteArray& data) {
            return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + data + "\r\n";
        };
        const QByteArray image =
            R"(Content-Disposition: form-data; name="image"; filename="chart.png")"
            "\r\nContent-Type: image/png";
        const QByteArray multipart = "multipart/form-data; boundary=B0UND";
        const QByteArray goodForm = form("B0UND", part("B0UND", image, png));

        QTest::newRow("GET on analyze") << QByteArray("GET") << u"sovra/analyze"_s << QByteArray()
                                        << QByteArray() << 405 << QByteArray("POST");
        // An unknown method on a known path is treated like a wrong one: 405, with the method that
        // would work.
        QTest::newRow("unknown method on registry")
            << QByteArray("BREW") << u"api/registry/pairs"_s << QByteArray() << QByteArray() << 405
            << QByteArray("GET");
        QTest::newRow("POST on registry")
            << QByteArray("POST") << u"api/registry/pairs"_s << QByteArray("application/json")
            << QByteArray("{}") << 405 << QByteArray("GET");
        QTest::newRow("GET on risk preset")
            << QByteArray("GET") << u"api/account/risk_preset"_s << QByteArray() << QByteArray()
            << 405 << QByteArray("POST");
        QTest::newRow("unknown path") << QByteArray("GET") << u"api/nowhere"_s << QByteArray()
                                      << QByteArray() << 404 << QByteArray();
        // An empty path resolves to the base URL itself, so this asks for "/".
        QTest::newRow("root") << QByteArray("GET") << QString() << QByteArray() << QByteArray()
                              << 404 << QByteArray();

        QTest::newRow("form without image")
            << QByteArray("POST") << u"sovra/analyze"_s << multipart
            << form("B0UND",
                    part("B0UND", R"(Content-Disposition: form-data; name="account_id")", "acct-7"))
            << 400 << QByteArray();
        // The body is a proper form, but the header names a boundary that does not occur in it, so
        // no part can be found.
        QTest::newRow("boundary not in the body")
            << QByteArray("POST") << u"sovra/analyze"_s
            << QByteArray("multipart/form-data; boundary=zz-garbage-zz") << goodForm << 400
            << QByteArray();
        QTest::newRow("no boundary")
            << QByteArray("POST") << u"sovra/analyze"_s << QByteArray("multipart/form-data")
            << goodForm << 400 << QByteArray();
        // A MIME boundary may have at most 70 characters; this one has 71.
        QTest::newRow("boundary too long") << QByteArray("POST") << u"sovra/analyze"_s
                                           << "multipart/form-data; boundary=" + QByteArray(71, 'b')
                                           << goodForm << 400 << QByteArray();
        QTest::newRow("not a form") << QByteArray("POST") << u"sovra/analyze"_s
                                    << QByteArray("image/png") << png << 400 << QByteArray();
        // The part is complete, but its last line break is cut off and no closing delimiter
        // follows.
        QTest::newRow("form not closed")
            << QByteArray("POST") << u"sovra/analyze"_s << multipart
            << part("B0UND", image, png).chopped(2) << 400 << QByteArray();
        QTest::newRow("part without name")
            << QByteArray("POST") << u"sovra/analyze"_s << multipart
            << form("B0UND", part("B0UND", "Content-Disposition: form-data", "x")) << 400
            << QByteArray();
        // The part claims to be image/png and its data starts like a GIF: the bytes count, not the
        // declared type.
        QTest::newRow("image is not a PNG")
            << QByteArray("POST") << u"sovra/analyze"_s << multipart
            << form("B0UND", part("B0UND", image, "GIF89a....")) << 400 << QByteArray();
        QTest::newRow("empty analyze body") << QByteArray("POST") << u"sovra/analyze"_s << multipart
                                            << QByteArray() << 400 << QByteArray();

        const QByteArray json = "application/json";
        QTest::newRow("preset not JSON")
            << QByteArray("POST") << u"api/account/risk_preset"_s << json
            << QByteArray("{risk_preset: balanced") << 400 << QByteArray();
        QTest::newRow("preset JSON array")
            << QByteArray("POST") << u"api/account/risk_preset"_s << json
            << QByteArray(R"(["balanced"])") << 400 << QByteArray();
        QTest::newRow("preset missing")
            << QByteArray("POST") << u"api/account/risk_preset"_s << json
            << QByteArray(R"({"account_id":"acct-7"})") << 400 << QByteArray();
        // A JSON number is refused where the name of a preset is expected.
        QTest::newRow("preset a number")
            << QByteArray("POST") << u"api/account/risk_preset"_s << json
            << QByteArray(R"({"account_id":"acct-7","risk_preset":3})") << 400 << QByteArray();
        // The preset is valid here; the account is required as well.
        QTest::newRow("account missing")
            << QByteArray("POST") << u"api/account/risk_preset"_s << json
            << QByteArray(R"({"risk_preset":"balanced"})") << 400 << QByteArray();
        QTest::newRow("unknown preset")
            << QByteArray("POST") << u"api/account/risk_preset"_s << json
            << QByteArray(R"({"account_id":"acct-7","risk_preset":"reckless"})") << 400
            << QByteArray();
        // The body would be accepted as JSON. The declared type alone leads to 415, where faults
        // in the content lead to 400.
        QTest::newRow("preset as plain text")
            << QByteArray("POST") << u"api/account/risk_preset"_s << QByteArray("text/plain")
            << QByteArray(R"({"account_id":"acct-7","risk_preset":"balanced"})") << 415
            << QByteArray();
    }

    void badRequestsGetAJsonError() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QByteArray, allow);

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        Client client;
        const Answer answer =
            finish(client.send(method, server.baseUrl().resolved(QUrl(path)), contentType, body));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.contentType, "application/json");
        QCOMPARE(answer.allow, allow);
        QVERIFY2(!answer.json().value(u"error"_s).toString().isEmpty(), answer.body);
        // A refused request is recorded too, with its body unchanged.
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(server.received().first().body, body);

        // The server still answers properly afterwards, and a failed analyze used no signal.
        QCOMPARE(finish(client.analyze(server.baseUrl(), fakePng('g'))).json().value(u"signal"_s),
                 u"BUY"_s);
    }

    // Each row is sent on a raw connection, and the server must go on serving others. A status
    // other than 0 also demands that answer with a JSON error.
    void garbageBytesNeverStopTheServer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status"); // 0: Qt drops the bytes and nothing is answered
        // The explicit length is needed because the bytes begin with a NUL, which would make a C
        // string empty.
        QTest::newRow("binary") << QByteArray("\0\xff\xfe GARBAGE \x01\x02\r\n\r\n", 19) << 0;
        QTest::newRow("no HTTP version") << QByteArray("GET /api/registry/pairs\r\n\r\n") << 0;
        // Five bytes come where 999999 are announced, so the request is never complete.
        QTest::newRow("length beyond the body")
            << QByteArray("POST /sovra/analyze HTTP/1.1\r\nContent-Length: 999999\r\n\r\nshort")
            << 0;
        QTest::newRow("header without colon")
            << QByteArray("GET /api/registry/pairs HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n")
            << 400;
        QTest::newRow("huge header")
            << "GET /api/registry/pairs HTTP/1.1\r\nX-Big: " + QByteArray(200000, 'a') + "\r\n\r\n"
            << 400;
        QTest::newRow("many headers") << "GET /api/registry/pairs HTTP/1.1\r\n" +
                                             QByteArray("X: y\r\n").repeated(500) + "\r\n"
                                      << 400;
        QTest::newRow("negative length")
            << QByteArray(
                   "POST /sovra/analyze HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\nabc")
            << 400;
        // "zz" is no hexadecimal chunk size, this time in a request.
        QTest::newRow("bad chunk size")
            << QByteArray(
                   "POST /sovra/analyze HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                   "\r\nzz\r\nabc\r\n0\r\n\r\n")
            << 400;
        // With nothing between the quotes the delimiter would be a bare "--", which the eight-byte
        // body does contain.
        QTest::newRow("empty quoted boundary")
            << QByteArray("POST /sovra/analyze HTTP/1.1\r\nHost: x\r\n"
                          "Content-Type: multipart/form-data; boundary=\"\"\r\n"
                          "Content-Length: 8\r\n\r\n--\r\n--\r\n")
            << 400;
        // Qt answers through handleRequest() and then closes: whatever the answer, no crash.
        QTest::newRow("upgrade") << QByteArray("GET /api/registry/pairs HTTP/1.1\r\nHost: x\r\n"
                                               "Connection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
                                 << 0;
    }

    void garbageBytesNeverStopTheServer() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);

        LocalServerOptions options;
        options.framesFolder = m_scratch.filePath(u"garbage-frames"_s);
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        Client client;
        {
            // Kept open until the end of this block, so the registry request inside it runs beside
            // the broken connection.
            RawClient raw(server.port());
            raw.send(bytes);
            // Waits until the bytes have left the socket's buffer; otherwise the check that
            // follows could run before the server was sent anything.
            QTRY_VERIFY_WITH_TIMEOUT(raw.socket().bytesToWrite() == 0, kWaitMs);
            // The rows with 0 make no claim about an answer, so one that does arrive does not fail
            // them.
            if (status != 0) {
                QTRY_VERIFY_WITH_TIMEOUT(raw.hasWholeResponse(), kWaitMs);
                QCOMPARE(raw.status(), status);
                const QJsonObject error = QJsonDocument::fromJson(raw.body()).object();
                QVERIFY2(!error.value(u"error"_s).toString().isEmpty(), raw.received());
            }
            QCOMPARE(finish(client.registry(server.baseUrl())).status, 200);
        }
        // Once more after the garbage connection has gone.
        QCOMPARE(finish(client.registry(server.baseUrl())).status, 200);
    }

    // --- Frames ---

    void framesFolderKeepsEachAcceptedImageExactly() {
        LocalServerOptions options;
        options.requiredApiKey = QString::fromLatin1(kKey);
        // Neither this folder nor its parent has been created here, so the server has to make
        // both.
        options.framesFolder = m_scratch.filePath(u"frames/not-yet-there"_s);
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        Client client;

        const QByteArray first = fakePng('1');
        // The added tail makes this image differ in length as well as in its tag, so a mix-up or a
        // cut would show.
        const QByteArray scripted = fakePng('3') + "tail";
        QCOMPARE(finish(client.analyze(server.baseUrl(), first)).status, 200);
        // The image is valid but the key is wrong: nothing is stored and no number is used, so the
        // next frame is frame-2.
        QCOMPARE(finish(client.analyze(server.baseUrl(), fakePng('2'), "wrong")).status, 401);
        // A scripted error does not keep the image from being stored; what counts is that the key
        // was accepted.
        server.enqueueReply({503, "{}", "application/json", 0ms});
        QCOMPARE(finish(client.analyze(server.baseUrl(), scripted)).status, 503);

        const QDir folder(options.framesFolder);
        QCOMPARE(folder.entryList(QDir::Files, QDir::Name),
                 (QStringList{u"frame-1.png"_s, u"frame-2.png"_s}));
        QCOMPARE(readFile(folder.filePath(u"frame-1.png"_s)), first);
        QCOMPARE(readFile(folder.filePath(u"frame-2.png"_s)), scripted);
    }

    void framesNumberOnAfterThoseAlreadyThere() {
        const QString path = m_scratch.filePath(u"frames-again"_s);
        QVERIFY(QDir().mkpath(path));
        const QDir folder(path);
        // The next number has to be one above the highest, 7 + 1 = 8. Neither the number of files
        // nor the last one written gives that, and "frame-x" has no number to count.
        for (const QString& name : {u"frame-7.png"_s, u"frame-x.png"_s, u"frame-2.png"_s}) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }

        LocalServerOptions options;
        options.framesFolder = path;
        LocalAnalysisServer server(options);
        QVERIFY(server.listen());
        Client client;
        QCOMPARE(finish(client.analyze(server.baseUrl(), fakePng('n'))).status, 200);
        QCOMPARE(readFile(folder.filePath(u"frame-8.png"_s)), fakePng('n'));
        // Frames from an earlier run are left as they were.
        QCOMPARE(readFile(folder.filePath(u"frame-7.png"_s)), "old");
    }

    // --- Listening ---

    void listensOnLoopbackOnlyAndRefusesABusyPort() {
        LocalAnalysisServer server;
        // Port 0 lets the system choose a free port, which port() then reports.
        QVERIFY(server.listen(0));
        QVERIFY(server.port() != 0);
        QCOMPARE(server.baseUrl(), QUrl(u"http://127.0.0.1:%1/"_s.arg(server.port())));

        LocalAnalysisServer second;
        // The port is held by the first server, so listen() reports failure and the second
        // server's port stays 0.
        QVERIFY(!second.listen(server.port()));
        QCOMPARE(second.port(), 0);

        // The IPv6 loopback and the machine's other IPv4 addresses. A server bound to all
        // interfaces would accept a connection on one of these. On a machine without a network
        // only the first is tried.
        QList<QHostAddress> elsewhere{QHostAddress::LocalHostIPv6};
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
                elsewhere.append(address);
        }
        for (const QHostAddress& address : elsewhere) {
            QTcpSocket socket;
            bool failed = false;
            connect(&socket, &QAbstractSocket::errorOccurred, this, [&failed] { failed = true; });
            socket.connectToHost(address, server.port());
            // Waits for either outcome, so an accepted connection ends the wait at once and the
            // check after it then fails.
            QTRY_VERIFY_WITH_TIMEOUT(failed || socket.state() == QAbstractSocket::ConnectedState,
                                     kWaitMs);
            QVERIFY2(failed, qPrintable(address.toString()));
        }
    }

    // --- The program ---

    void programServesAndLogs_data() {
        QTest::addColumn<bool>("keyFromFile");
        QTest::newRow("key from a file") << true;
        QTest::newRow("key from the environment") << false;
    }

    void programServesAndLogs() {
        QFETCH(bool, keyFromFile);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A variable set on the machine running the tests must not supply the key in place of the
        // file.
        environment.remove(u"SOVRA_LOCAL_SERVER_API_KEY"_s);
        // The space after the comma belongs to the test: the words are expected without it.
        QStringList arguments{u"--port"_s, u"0"_s, u"--signals"_s, u"SELL, HOLD"_s};
        if (keyFromFile) {
            const QString keyFile = m_scratch.filePath(u"key.txt"_s);
            QFile file(keyFile);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The line break at the end must not become part of the key, or the request with the
            // right key below would get 401.
            file.write(kKey + "\n");
            // Closing writes out the buffered bytes before the program reads the file.
            file.close();
            arguments << u"--api-key-file"_s << keyFile;
        } else {
            environment.insert(u"SOVRA_LOCAL_SERVER_API_KEY"_s, QString::fromLatin1(kKey));
        }

        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath(), arguments);
        QVERIFY(program.waitForStarted(kWaitMs));
        // The first line is printed once the server listens. Waiting for a whole line avoids
        // reading half an address.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), kWaitMs);
        const QByteArray first = program.readLine().trimmed();
        // With port 0 this line is the only way to learn the address, so its form is checked in
        // full and the URL taken from it.
        static const QRegularExpression listening(
            u"^listening on (http://127\\.0\\.0\\.1:\\d+/)$"_s);
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(first));
        QVERIFY2(match.hasMatch(), first);
        const QUrl base(match.captured(1));
        QVERIFY(base.port() > 0);

        Client client;
        const Answer answer = finish(client.analyze(base, fakePng('p')));
        QCOMPARE(answer.status, 200);
        // SELL and not the default BUY, so the words given on the command line are in use.
        QCOMPARE(answer.json().value(u"signal"_s), u"SELL"_s);
        // Shows that the key was taken over at all: a server without one would answer 200.
        QCOMPARE(finish(client.registry(base, "wrong")).status, 401);
        // The program serves until it is stopped. Waiting afterwards lets it end before its
        // QProcess is destroyed.
        program.kill();
        program.waitForFinished(kWaitMs);
    }

    void programLogsEachRequestWithoutTheKey() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"SOVRA_LOCAL_SERVER_API_KEY"_s, QString::fromLatin1(kKey));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(programPath(), {u"--port"_s, u"0"_s});
        QVERIFY(program.waitForStarted(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), kWaitMs);
        // "listening on " has 13 characters; the address follows.
        const QUrl base(QString::fromUtf8(program.readLine().trimmed().mid(13)));

        Client client;
        QCOMPARE(finish(client.registry(base)).status, 200);
        QCOMPARE(finish(client.registry(base, "wrong-key-abc")).status, 401);
        QByteArray log;
        // Output may arrive in pieces, so each poll adds what is new to the log until it holds two
        // whole lines.
        QTRY_VERIFY_WITH_TIMEOUT((log += program.readAllStandardOutput()).count('\n') >= 2,
                                 kWaitMs);
        program.kill();
        program.waitForFinished(kWaitMs);

        const QList<QByteArray> lines = log.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        // Only the end of the line is compared, as another field stands before the method. A GET
        // has no body, hence 0 bytes.
        QVERIFY2(lines.at(0).endsWith(" GET /api/registry/pairs 200 0 bytes"), lines.at(0));
        QVERIFY2(lines.at(1).endsWith(" GET /api/registry/pairs 401 0 bytes"), lines.at(1));
        // Neither the right key nor the refused one may appear in the output.
        QVERIFY(!log.contains(kKey));
        QVERIFY(!log.contains("wrong-key-abc"));
    }

    void programHelpDescribesEveryOption() {
        QProcess program;
        program.start(programPath(), {u"--help"_s});
        QVERIFY(program.waitForFinished(kWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QByteArray help = program.readAllStandardOutput();
        // The help has to name the endpoints, the address and the environment variable as well as
        // the options.
        for (const char* expected :
             {"--port", "--signals", "--frames", "--api-key-file", "SOVRA_LOCAL_SERVER_API_KEY",
              "/sovra/analyze", "/api/registry/pairs", "/api/account/risk_preset", "127.0.0.1",
              "--faults"})
            QVERIFY2(help.contains(expected), expected);
    }

    // The message is a piece of the error text that points at the argument at fault, not the whole
    // text.
    void programFailsClearly_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("busy port")
            << QStringList{u"--port"_s, u"BUSY"_s} << QByteArray("cannot listen on 127.0.0.1:");
        QTest::newRow("port not a number")
            << QStringList{u"--port"_s, u"http"_s} << QByteArray("--port");
        // One above the highest port number, 65535.
        QTest::newRow("port too large")
            << QStringList{u"--port"_s, u"65536"_s} << QByteArray("--port");
        QTest::newRow("missing key file")
            << QStringList{u"--port"_s, u"0"_s, u"--api-key-file"_s, u"/nonexistent/key"_s}
            << QByteArray("/nonexistent/key");
        // Nothing stands between the two commas. The option is refused, where an empty list in the
        // server's options means the default.
        QTest::newRow("empty signal")
            << QStringList{u"--port"_s, u"0"_s, u"--signals"_s, u"BUY,,SELL"_s}
            << QByteArray("--signals");
        QTest::newRow("faults above 100")
            << QStringList{u"--port"_s, u"0"_s, u"--faults"_s, u"101"_s} << QByteArray("--faults");
        QTest::newRow("faults not a number")
            << QStringList{u"--port"_s, u"0"_s, u"--faults"_s, u"half"_s} << QByteArray("--faults");
        // A key given directly as an argument is refused, and the error names the option.
        QTest::newRow("key on the command line")
            << QStringList{u"--port"_s, u"0"_s, u"--api-key"_s, u"secret"_s}
            << QByteArray("api-key");
    }

    void programFailsClearly() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);

        // Holds a port for the length of the test, so the program cannot get it.
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost));
        // Puts the real port in place of the word in the busy-port row; the other rows do not
        // contain it.
        arguments.replaceInStrings(u"BUSY"_s, QString::number(busy.serverPort()));

        QProcess program;
        program.start(programPath(), arguments);
        // A program that wrongly accepted its arguments would go on serving, and this wait would
        // run out and fail.
        QVERIFY(program.waitForFinished(kWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY(program.exitCode() != 0);
        const QByteArray error = program.readAllStandardError();
        QVERIFY2(error.contains(message), error);
        // The first line on stdout announces the address, so a failed start must not print
        // anything there.
        QVERIFY2(program.readAllStandardOutput().isEmpty(), "nothing on stdout when it fails");
    }

private:
    // One folder for the whole suite, removed with the test object. Tests that write to it use
    // different names, so their files do not meet.
    QTemporaryDir m_scratch;
};

SOVRA_TEST_MAIN(QCoreApplication, TestLocalServer)

#include "test_local_server.moc"
