// The bridge against the local analysis server on 127.0.0.1, with the signal file in a temporary
// home. This suite runs without a credential store (see CMakeLists.txt): the key lives in memory.
#include "bridge/http_client.h"
#include "bridge/status_text.h"
#include "bridge/trade_bridge.h"
#include "bridge/wire_format.h"
#include "core/version.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/test_api_key.h"
#include "support/test_home.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

// The separator between the parts of a status line, as in "SELL · HTTP 200"; expected texts are
// joined with it.
const QString kDot = u" \u00B7 "_s;
// The length is explicit because the data holds a zero byte, where a plain C string would end: 8
// signature bytes, 20 of text and the last two make 30. A sender that treated the image as text
// would cut it short or alter it.
const QByteArray kImage("\x89PNG\r\n\x1a\nnot really a picture\0\xff", 30);
// 0.9 ms past a whole millisecond: the form must say ...123.
const system_clock::time_point kNow(microseconds(1700000000123900));

// Builds one scripted answer; what isn't set here keeps the default of ScriptedReply, and a case
// may still change the result before queueing it, as the overlapping uploads do with the fault.
ScriptedReply json(int status, const QByteArray& body, milliseconds delay = 0ms) {
    ScriptedReply reply;
    reply.status = status;
    reply.body = body;
    reply.delay = delay;
    return reply;
}

// Finds the first header of that name, ignoring case as HTTP does. The "<absent>" result keeps a
// missing header apart from one sent with an empty value, a difference several cases depend on.
QByteArray header(const ReceivedRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return "<absent>";
}

// The names of the headers, in arrival order, that belong to the given set.
QList<QByteArray> namesAmong(const ReceivedRequest& request, const QList<QByteArray>& set) {
    // The spelling of the set is returned, not that of the request. Comparing the result with the
    // set itself therefore checks three things at once: every name is there, none comes twice, and
    // they arrive in the listed order.
    QList<QByteArray> names;
    for (const auto& [key, value] : request.headers) {
        for (const QByteArray& wanted : set) {
            if (key.compare(wanted, Qt::CaseInsensitive) == 0)
                names.append(wanted);
        }
    }
    return names;
}

// Reads the file afresh at each call. "<missing>" stands for a file that cannot be opened, so that
// an existing but empty file gives a different result.
QByteArray signalFileText() {
    QFile file(SignalFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// Each case drives a new bridge against a new server, both made in init(), and then looks at what
// the server received, what the bridge publishes and what the signal file holds. The secrets, the
// configuration and the HTTP client outlive the cases, so init() has to put back whatever a case
// may have changed in them.
class TestTradeBridge : public QObject {
    Q_OBJECT

    SecretStore m_secrets{u"sovra-capture-bridge-test"_s, u"api_key"_s};
    // Built from m_secrets, so it must be declared after it: members are initialised in the order
    // of their declaration.
    Config m_config{m_secrets};
    HttpClient m_http;
    std::unique_ptr<LocalAnalysisServer> m_server;
    std::unique_ptr<TradeBridge> m_bridge;

    // Blocks until the upload has finished while waitFor() keeps an event loop turning, so callers
    // can check the results on the next line. Without a queued reply the server's own default
    // answers; the cases that rely on this look only at the requests.
    void upload() { QCoro::waitFor(m_bridge->sendFrame(kImage, m_config)); }
    // The reply is queued before the frame leaves, so the request cannot reach the server ahead of
    // its answer.
    void uploadExpecting(int status, const QByteArray& body) {
        m_server->enqueueReply(json(status, body));
        upload();
    }

private Q_SLOTS:
    void init() {
        // Undoes the 300 ms limit that the timeout case leaves in the shared client.
        m_http.setSettings({});
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        // The address is known only once the server listens, and it is set anew for every case
        // because each has its own server.
        m_config.setServerURL(m_server->baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        Config::waitForSavedSettings(); // the settings file is in place before any case looks
        // The clock is fixed at kNow, which makes the timestamp in the request body predictable.
        m_bridge = std::make_unique<TradeBridge>(m_http, SignalFile(), [] { return kNow; });
        // The signal file's folder chain starts at Library in the home, so removing it gives each
        // case a home without a signal file. Two calls are needed because a blocking case can put
        // a plain file in that place, which the folder removal does not cover.
        QDir(QDir::homePath() + u"/Library"_s).removeRecursively();
        QFile::remove(QDir::homePath() + u"/Library"_s);
    }

    void cleanup() {
        // The bridge goes before the server it talks to. A case may already have dropped the
        // server itself; resetting an empty pointer does nothing.
        m_bridge.reset();
        m_server.reset();
    }

    // The values shown before any request has been made. Later cases compare against the same two
    // texts to show that one kind of request leaves the other's status alone.
    void freshBridge() {
        QCOMPARE(m_bridge->lastSignal(), u"Waiting\u2026"_s);
        QCOMPARE(m_bridge->lastHTTP(), 0);
        QCOMPARE(m_bridge->frames(), 0);
        QCOMPARE(m_bridge->uploadsOK(), 0);
        QCOMPARE(m_bridge->registrySummary(), u"Registry: not loaded"_s);
    }

    void uploadAsSentOnTheWire() {
        QSignalSpy framesSpy(m_bridge.get(), &TradeBridge::framesChanged);
        QStringList order;
        for (auto signal : {&TradeBridge::framesChanged, &TradeBridge::lastHTTPChanged,
                            &TradeBridge::uploadsOKChanged, &TradeBridge::lastSignalChanged}) {
            // One lambda serves all four signals and asks Qt which one called it. That works
            // because this object is the receiver and the call is direct, made while the signal is
            // being emitted.
            connect(m_bridge.get(), signal, this, [&order, this] {
                order.append(QString::fromLatin1(
                    m_bridge->metaObject()->method(senderSignalIndex()).name()));
            });
        }
        uploadExpecting(200, R"({"signal":"buy","rule_name":"R7"})");

        QCOMPARE(m_server->received().size(), 1);
        const ReceivedRequest request = m_server->received().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/sovra/analyze"));
        const QList<QByteArray> ours = {"X-API-Key",   "Authorization",    "X-Account-Id",
                                        "X-Platform",  "X-Client-Version", "User-Agent",
                                        "Content-Type"};
        // Proves the order of the seven headers as well as their presence; headers added by the
        // client itself are not in the list and do not disturb the comparison.
        QCOMPARE(namesAmong(request, ours), ours);
        QCOMPARE(header(request, "X-API-Key"), testApiKey().toUtf8());
        QCOMPARE(header(request, "Authorization"), testApiKey().toUtf8());
        QCOMPARE(header(request, "X-Account-Id"), QByteArray("acct"));
        QCOMPARE(header(request, "X-Platform"), QByteArray("macos"));
        QCOMPARE(header(request, "X-Client-Version"), QByteArray(kVersion));
        QCOMPARE(header(request, "User-Agent"), QByteArray("SovraCapture-Mac/" SOVRA_VERSION));
        // With "Expect: 100-continue" a client may hold back the body until the server agrees,
        // which would cost a large upload an extra wait.
        QCOMPARE(header(request, "Expect"), QByteArray("<absent>"));

        const QByteArray contentType = header(request, "Content-Type");
        QVERIFY(contentType.startsWith("multipart/form-data; boundary=SovraBoundary-"));
        // The boundary differs between uploads, so it is read back from the header and used to
        // rebuild the expected body. The prefix checked above guarantees that the first "=" is the
        // one before the boundary.
        const QByteArray boundary = contentType.mid(contentType.indexOf('=') + 1);
        // The time is cut to whole milliseconds, not rounded: 1700000000123.9 ms must give ...123,
        // where rounding would give ...124.
        QCOMPARE(request.body, wire::analyzeBody(boundary, u"acct"_s, 1700000000123, kImage));
        // The variable parts are "acct" with 4 bytes, the 13 digits of the timestamp and the 30
        // bytes of the image, 707 bytes in total. Since the expected body above comes from the
        // program's own builder, this fixed size also catches a change in that builder.
        QCOMPARE(request.body.size(), 660 + 4 + 13 + kImage.size());

        QCOMPARE(m_bridge->frames(), 1);
        QCOMPARE(m_bridge->lastHTTP(), 200);
        QCOMPARE(m_bridge->uploadsOK(), 1);
        // The status text keeps the server's lower-case "buy", while the signal file checked below
        // gets the upper-case word.
        QCOMPARE(m_bridge->lastSignal(), u"buy"_s + kDot + u"HTTP 200"_s + kDot + u"R7"_s);
        // Equality with the whole list also means that each of the four signals fired exactly
        // once.
        QCOMPARE(order, (QStringList{u"framesChanged"_s, u"lastHTTPChanged"_s,
                                     u"uploadsOKChanged"_s, u"lastSignalChanged"_s}));
        QCOMPARE(signalFileText(), QByteArray("BUY")); // created with its whole folder chain
    }

    // Image, account and clock are the same for both uploads, so a boundary derived from these
    // alone would repeat and fail here.
    void eachUploadHasItsOwnBoundary() {
        upload();
        upload();
        const QList<ReceivedRequest> requests = m_server->received();
        QCOMPARE(requests.size(), 2);
        QVERIFY(header(requests[0], "Content-Type") != header(requests[1], "Content-Type"));
    }

    // A key of one blank is not an empty key: the upload goes ahead, whereas
    // refusedUploadsSendNothing() shows an empty key stopping it. The empty account is sent as an
    // empty value, not left out.
    void blankKeyAndEmptyAccountAreSentAsStored() {
        m_config.setApiKey(u" "_s);
        m_config.setAccountID(QString());
        upload();
        QCOMPARE(m_server->received().size(), 1);
        const ReceivedRequest request = m_server->received().first();
        // The blank goes out on the wire (the HTTP client's tests check the bytes); a server's
        // parser strips it like any whitespace around a header value.
        QCOMPARE(header(request, "X-API-Key"), QByteArray(""));
        QCOMPARE(header(request, "Authorization"), QByteArray(""));
        QCOMPARE(header(request, "X-Account-Id"), QByteArray(""));
        // The first line break ends the part's header line, the second is the empty line that
        // closes its headers, and the third directly follows the empty value.
        QVERIFY(request.body.contains("name=\"account_id\"\r\n\r\n\r\n"));
    }

    // Any answer counts as a frame, but only status 200 counts as a successful upload; 201 does
    // not, even with a good signal in its body. A body without a readable signal, such as HTML or
    // nothing, shows as HOLD.
    void counters_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // QFETCH needs the exact type of the column, hence the qint64(...) casts in the rows.
        QTest::addColumn<qint64>("uploadsOK");
        QTest::addColumn<QString>("text");
        QTest::newRow("200") << 200 << QByteArray(R"({"signal":"SELL"})") << qint64(1)
                             << u"SELL"_s + kDot + u"HTTP 200"_s;
        QTest::newRow("201") << 201 << QByteArray(R"({"signal":"SELL"})") << qint64(0)
                             << u"SELL"_s + kDot + u"HTTP 201"_s;
        QTest::newRow("404 HTML") << 404 << QByteArray("<html><h1>Not Found</h1></html>")
                                  << qint64(0) << u"HOLD"_s + kDot + u"HTTP 404"_s;
        QTest::newRow("500 empty")
            << 500 << QByteArray() << qint64(0) << u"HOLD"_s + kDot + u"HTTP 500"_s;
    }

    void counters() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, uploadsOK);
        QFETCH(QString, text);
        uploadExpecting(status, body);
        QCOMPARE(m_bridge->frames(), 1);
        QCOMPARE(m_bridge->lastHTTP(), status);
        QCOMPARE(m_bridge->uploadsOK(), uploadsOK);
        QCOMPARE(m_bridge->lastSignal(), text);
    }

    void refusedUploadsSendNothing_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty key") << QString() << QString();
        QTest::newRow("empty address") << u""_s << u"key"_s;
        QTest::newRow("blank address") << u"  \n"_s << u"key"_s;
        QTest::newRow("file address") << u"file:///etc/passwd"_s << u"key"_s;
        QTest::newRow("ftp address") << u"ftp://127.0.0.1/"_s << u"key"_s;
    }

    void refusedUploadsSendNothing() {
        QFETCH(QString, server);
        QFETCH(QString, key);
        // A null server column keeps the working address from init(), so that the row tests the
        // key alone.
        if (!server.isNull())
            m_config.setServerURL(server);
        m_config.setApiKey(key);
        // The reply is queued although nobody should fetch it: if a request did get out, it would
        // succeed with BUY and upset the text, the counters and the file at once.
        uploadExpecting(200, R"({"signal":"BUY"})");
        QCOMPARE(m_bridge->lastSignal(), u"Missing server URL or API key"_s);
        QCOMPARE(m_server->received().size(), 0);
        QCOMPARE(m_bridge->frames(), 0);
        QCOMPARE(signalFileText(), QByteArray("<missing>"));
    }

    // A good upload comes first so that there is something to preserve: the counters, the last
    // HTTP status and the signal file must still describe that upload after the failed one.
    void transportFailureChangesOnlyTheText() {
        uploadExpecting(200, R"({"signal":"BUY"})");
        m_server.reset(); // nothing listens on that port any more
        upload();
        QVERIFY2(m_bridge->lastSignal().startsWith(u"Error: "_s),
                 qPrintable(m_bridge->lastSignal()));
        // "Error: " is 7 characters long, so more than 7 means that a reason follows it.
        QVERIFY(m_bridge->lastSignal().size() > 7);
        QCOMPARE(m_bridge->frames(), 1);
        QCOMPARE(m_bridge->lastHTTP(), 200);
        QCOMPARE(m_bridge->uploadsOK(), 1);
        QCOMPARE(signalFileText(), QByteArray("BUY"));
    }

    void serverThatNeverAnswersTimesOut() {
        HttpClientSettings quick;
        quick.requestTimeout = 300ms;
        m_http.setSettings(quick);
        // The answer would come after 30 s, a hundred times the limit of 300 ms, so the timeout
        // wins even on a slow machine. An unanswered upload is not counted as a frame.
        m_server->enqueueReply(json(200, R"({"signal":"SELL"})", 30s));
        upload();
        QVERIFY2(m_bridge->lastSignal().startsWith(u"Error: "_s),
                 qPrintable(m_bridge->lastSignal()));
        QCOMPARE(m_bridge->frames(), 0);
        QCOMPARE(signalFileText(), QByteArray("<missing>"));
    }

    // A small frame is put in its request on the calling thread, which costs less than the trip
    // to a worker; a larger one (a noisy 4K frame runs to megabytes) is never copied there.
    void largeFramesAreNotCopiedOnTheCallingThread_data() {
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<bool>("builtHere");
        QTest::newRow("a chart's PNG") << qsizetype(60 * 1024) << true;
        QTest::newRow("a noisy frame's PNG") << qsizetype(2 * 1024 * 1024) << false;
    }

    void largeFramesAreNotCopiedOnTheCallingThread() {
        QFETCH(qsizetype, bytes);
        QFETCH(bool, builtHere);
        // The enlarged image keeps the start of kImage and is filled up with "x", to 61440 bytes
        // in the small row and 2097152 in the large one.
        QByteArray image = kImage;
        image.resize(bytes, 'x');
        // Atomic because in the large row the clock is called on a worker thread while this thread
        // waits.
        std::atomic<QThread*> builtOn = nullptr; // the clock is read as the request is built
        TradeBridge bridge(m_http, SignalFile(), [&builtOn] {
            builtOn = QThread::currentThread();
            return kNow;
        });
        m_server->enqueueReply(json(200, R"({"signal":"SELL"})"));
        QCoro::waitFor(bridge.sendFrame(image, m_config));
        QCOMPARE(builtOn.load() == QThread::currentThread(), builtHere);
        QCOMPARE(bridge.uploadsOK(), 1);
        // Whichever thread built the request, the image must arrive whole and unaltered.
        QVERIFY(m_server->received().last().body.contains(image));
    }

    // Overlapping uploads publish in the order of their frames: the older frame's answer, come
    // last, is counted and changes nothing else, so the file never goes back to an older chart's
    // word; an older frame's failure is not news either.
    void overlappingUploadsPublishInFrameOrder_data() {
        QTest::addColumn<bool>("olderFails");
        QTest::newRow("the older answered late") << false;
        QTest::newRow("the older unanswered late") << true;
    }

    void overlappingUploadsPublishInFrameOrder() {
        QFETCH(bool, olderFails);
        // The 600 ms delay lets the second answer overtake this one, which is what makes the older
        // frame's answer late.
        ScriptedReply slow = json(200, R"({"signal":"SELL","rule":"slow"})", 600ms);
        if (olderFails)
            slow.fault = AnswerFault::Truncate;
        m_server->enqueueReply(slow);
        m_server->enqueueReply(json(200, R"({"signal":"BUY","rule":"fast"})"));
        auto older = std::make_shared<FrameReply>();
        auto newer = std::make_shared<FrameReply>();
        // The numbers, not the order of the answers, tell which frame is older, so both are taken
        // before either upload starts.
        const quint64 olderNumber = m_bridge->numberFrame();
        const quint64 newerNumber = m_bridge->numberFrame();
        // A QCoro task starts as soon as it is called and runs to its first wait; it then goes on
        // in the event loop that the QTRY macros below keep running.
        QCoro::Task<> first = m_bridge->sendFrame(kImage, m_config, older, olderNumber);
        QTRY_COMPARE(m_server->received().size(), 1); // the slow one is surely first
        QCoro::Task<> second = m_bridge->sendFrame(kImage, m_config, newer, newerNumber);
        // The count can only come from the newer frame here, as the older answer is still held
        // back. This confirms the overtaking before the late answer is awaited.
        QTRY_COMPARE(m_bridge->frames(), 1);
        QCOMPARE(m_bridge->lastSignal(), u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"fast"_s);
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        // A late but complete answer still counts, giving 2 frames and 2 good uploads. A truncated
        // one is no answer at all, so both counters stay at 1 and the error text does not replace
        // the newer signal.
        QCOMPARE(m_bridge->frames(), olderFails ? 1 : 2);
        QCOMPARE(m_bridge->uploadsOK(), olderFails ? 1 : 2);
        QCOMPARE(m_bridge->lastHTTP(), 200);
        QCOMPARE(m_bridge->lastSignal(), u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"fast"_s);
        QCOMPARE(m_bridge->lastSignalWord(), u"BUY"_s);
        QCOMPARE(signalFileText(), QByteArray("BUY"));
        // The reply objects tell each caller separately: "current" is set only for the newer
        // frame, while "replied" is also true for an older frame whose answer was complete.
        QVERIFY(newer->current);
        QVERIFY(!older->current);
        QCOMPARE(older->replied, !olderFails);
    }

    void signalFileIsRewrittenOnlyForSignalWords() {
        uploadExpecting(200, R"({"signal":"HOLD"})");
        QCOMPARE(signalFileText(), QByteArray("HOLD"));
        QFile file(SignalFile::defaultPath());
        // Opened for reading and writing because write-only would empty the file, and
        // setFileTime() needs it open. The date is set back a day so that a rewrite of the same
        // word becomes visible.
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QDateTime past = QDateTime::currentDateTime().addDays(-1);
        QVERIFY(file.setFileTime(past, QFileDevice::FileModificationTime));
        file.close();

        uploadExpecting(200, R"({"signal":"HOLD"})"); // the same word is written again
        QCOMPARE(signalFileText(), QByteArray("HOLD"));
        // The 60 s margin absorbs coarse file times; a real rewrite is about a day later than the
        // old date.
        QVERIFY(QFileInfo(SignalFile::defaultPath()).lastModified() > past.addSecs(60));

        // Neither reply touches the file: WAIT is not one of the words written there, and " SELL"
        // is not trimmed, so the leading blank disqualifies it. Case is forgiven, as "sell" below
        // is written as SELL.
        uploadExpecting(200, R"({"signal":"WAIT"})");
        uploadExpecting(200, R"({"signal":" SELL"})");
        QCOMPARE(signalFileText(), QByteArray("HOLD"));
        uploadExpecting(200, R"({"signal":"sell"})");
        QCOMPARE(signalFileText(), QByteArray("SELL")); // shorter word: no tail of the old one
    }

    // The file cannot be written: the upload completes as usual and nothing else changes; once
    // the way is clear, the next good reply lands in the file. The blockers stop root as well,
    // except a read-only folder.
    void blockedSignalFileStillCompletes_data() {
        QTest::addColumn<QString>("blocker"); // relative to the signal file's folder
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<bool>("readOnlyFolder");
        // The signal folder lies six levels below the home with Library as the first, so six steps
        // up and one down land on Library itself.
        QTest::newRow("a file where the home's Library folder goes")
            << u"../../../../../../Library"_s << false << false;
        QTest::newRow("a file where the signal folder goes") << u"."_s << false << false;
        QTest::newRow("a folder where the signal file goes")
            << u"sovra_signal.txt"_s << true << false;
        QTest::newRow("a read-only signal folder") << QString() << false << true;
    }

    void blockedSignalFileStillCompletes() {
        QFETCH(QString, blocker);
        QFETCH(bool, asFolder);
        QFETCH(bool, readOnlyFolder);
        const QString folder = QFileInfo(SignalFile::defaultPath()).absolutePath();
        // The path is resolved as text, which works even though init() has removed the folders it
        // passes through.
        const QString blocked = QDir::cleanPath(folder + u"/"_s + blocker);
        if (readOnlyFolder) {
            if (::geteuid() == 0)
                QSKIP("permission bits do not stop root");
            QVERIFY(QDir().mkpath(folder));
            // Read and search without write permission: the folder can be entered and listed, but
            // no file can be created in it.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (asFolder) {
            QVERIFY(QDir().mkpath(blocked));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(blocked).absolutePath()));
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder");
        }
        // Lists everything under the home with its size, hidden entries included, so that a
        // leftover temporary file or a half-written one shows up as a difference. Sorting is
        // needed because the iterator promises no order.
        const auto homeListing = [] {
            QStringList entries;
            QDirIterator it(QDir::homePath(),
                            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                entries.append(it.filePath() + u" "_s + QString::number(it.fileInfo().size()));
            }
            entries.sort();
            return entries;
        };
        // Taken after the blocker is in place, so that only the upload can cause a difference.
        const QStringList before = homeListing();

        uploadExpecting(200, R"({"signal":"BUY","rule":"R1"})");
        QCOMPARE(m_bridge->lastSignal(), u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R1"_s);
        QCOMPARE(m_bridge->frames(), 1);
        QCOMPARE(m_bridge->uploadsOK(), 1);
        QCOMPARE(m_bridge->lastHTTP(), 200);
        QCOMPARE(homeListing(), before);
        // The listing compares only names and sizes; the contents are read to show that the
        // blocking file was not overwritten by something equally long.
        if (!asFolder && !readOnlyFolder) {
            QFile file(blocked);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("not a folder"));
        }

        if (readOnlyFolder)
            QVERIFY(QFile::setPermissions(folder,
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        else if (asFolder)
            QVERIFY(QDir(blocked).removeRecursively());
        else
            QVERIFY(QFile::remove(blocked));
        // The same bridge is used, so an earlier failed write must not stop it from trying again
        // or from recreating missing folders.
        uploadExpecting(200, R"({"signal":"SELL"})");
        QCOMPARE(signalFileText(), QByteArray("SELL"));
        QCOMPARE(m_bridge->frames(), 2);
        QCOMPARE(m_bridge->uploadsOK(), 2);
    }

    void registryAsSentOnTheWire() {
        // An empty account must still be sent as an empty X-Account-Id, which the "<absent>"
        // result of header() would otherwise reveal.
        m_config.setAccountID(QString());
        m_server->enqueueReply(
            json(200, R"({"pairs":["EURUSD","GBPUSD"],"indicators_required":true})"));
        QCoro::waitFor(m_bridge->loadRegistry(m_config));
        QCOMPARE(m_bridge->registrySummary(), u"Registry HTTP 200"_s + kDot +
                                                  u"tradeable pairs: 2"_s + kDot +
                                                  u"indicators_required=true"_s);
        const ReceivedRequest request = m_server->received().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.path, QByteArray("/api/registry/pairs"));
        QVERIFY(request.body.isEmpty());
        const QList<QByteArray> ours = {"X-API-Key", "X-Account-Id", "X-Client-Version"};
        QCOMPARE(namesAmong(request, ours), ours);
        QCOMPARE(header(request, "X-Account-Id"), QByteArray(""));
        // Unlike an upload, the registry request carries the key in X-API-Key only and names no
        // platform.
        QCOMPARE(namesAmong(request, {"Authorization", "X-Platform"}), QList<QByteArray>());
        QVERIFY(!header(request, "User-Agent").startsWith("SovraCapture"));
        QCOMPARE(m_bridge->frames(), 0);
        QCOMPARE(m_bridge->lastSignal(), u"Waiting\u2026"_s);
    }

    void riskPresetAsSentOnTheWire() {
        m_server->enqueueReply(json(200, R"({"calculated_lot_size":0.05})"));
        QCoro::waitFor(m_bridge->setRiskPreset(m_config, u"conservative"_s));
        // The outcome of a risk request appears in the same text as the trading signals, but it
        // counts no frame and, as checked below, writes no signal file.
        QCOMPARE(m_bridge->lastSignal(),
                 u"Risk conservative"_s + kDot + u"HTTP 200"_s + kDot + u"lot 0.05"_s);
        const ReceivedRequest request = m_server->received().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/account/risk_preset"));
        const QList<QByteArray> ours = {"Content-Type", "X-API-Key", "X-Account-Id"};
        QCOMPARE(namesAmong(request, ours), ours);
        QCOMPARE(header(request, "Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.body, wire::riskPresetBody(u"acct"_s, u"conservative"_s));
        QCOMPARE(namesAmong(request, {"Authorization", "X-Platform", "X-Client-Version"}),
                 QList<QByteArray>());
        QCOMPARE(m_bridge->frames(), 0);
        QCOMPARE(m_bridge->registrySummary(), u"Registry: not loaded"_s);
        QCOMPARE(signalFileText(), QByteArray("<missing>"));
    }

    void registryAndRiskFailures_data() {
        // In the "<closed>" row the configuration keeps the address of the server that was just
        // stopped, so the connection itself fails; in the other rows the address is rejected and
        // no request is sent. The expected texts are prefixes, since the reason after "error: "
        // varies.
        QTest::addColumn<QString>("server"); // "<closed>": a port nothing listens on
        QTest::addColumn<QString>("registry");
        QTest::addColumn<QString>("risk");
        QTest::newRow("empty address")
            << QString() << u"Registry: bad server URL"_s << u"Risk: bad server URL"_s;
        QTest::newRow("file address") << u"file:///etc/passwd"_s << u"Registry: bad server URL"_s
                                      << u"Risk: bad server URL"_s;
        QTest::newRow("refused") << u"<closed>"_s << u"Registry error: "_s << u"Risk error: "_s;
    }

    void registryAndRiskFailures() {
        QFETCH(QString, server);
        QFETCH(QString, registry);
        QFETCH(QString, risk);
        if (server == u"<closed>"_s)
            m_server.reset();
        else
            m_config.setServerURL(server);
        m_config.setApiKey(QString()); // neither request needs a key
        QCoro::waitFor(m_bridge->loadRegistry(m_config));
        QVERIFY2(m_bridge->registrySummary().startsWith(registry),
                 qPrintable(m_bridge->registrySummary()));
        QCoro::waitFor(m_bridge->setRiskPreset(m_config, u"x"_s));
        QVERIFY2(m_bridge->lastSignal().startsWith(risk), qPrintable(m_bridge->lastSignal()));
        // The server is gone in the "<closed>" row, so its requests can be counted only in the
        // others.
        if (m_server)
            QCOMPARE(m_server->received().size(), 0);
        QCOMPARE(m_bridge->frames(), 0);
    }

    // An empty key stops an upload but not the registry request, which sends it as an empty
    // header. The error reply has neither field, so the summary falls back to 0 pairs and false
    // while still showing the status 401.
    void emptyKeyStillLoadsTheRegistry() {
        m_config.setApiKey(QString());
        m_server->enqueueReply(json(401, R"({"error":"no key"})"));
        QCoro::waitFor(m_bridge->loadRegistry(m_config));
        QCOMPARE(m_bridge->registrySummary(), u"Registry HTTP 401"_s + kDot +
                                                  u"tradeable pairs: 0"_s + kDot +
                                                  u"indicators_required=false"_s);
        QCOMPARE(header(m_server->received().first(), "X-API-Key"), QByteArray(""));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestTradeBridge)
#include "test_trade_bridge.moc"
