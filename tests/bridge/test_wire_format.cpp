// Requests and replies byte for byte, without a network.
#include "bridge/status_text.h"
#include "bridge/wire_format.h"
#include "terminals/signal_file.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono;

Q_DECLARE_METATYPE(HttpHeaders)

namespace {
const QString kDot = u" \u00B7 "_s;
const QByteArray kBoundary = "SovraBoundary-0F0E0D0C-0B0A-4908-8706-050403020100";
} // namespace

class TestWireFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void endpointUrls_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("analyze"); // empty: the address is unusable
        QTest::addColumn<QString>("registry");

        QTest::newRow("bare") << u"http://127.0.0.1:8080"_s
                              << u"http://127.0.0.1:8080/sovra/analyze"_s
                              << u"http://127.0.0.1:8080/api/registry/pairs"_s;
        QTest::newRow("blanks and line break")
            << u" \t http://127.0.0.1:8080 \n"_s << u"http://127.0.0.1:8080/sovra/analyze"_s
            << u"http://127.0.0.1:8080/api/registry/pairs"_s;
        QTest::newRow("trailing slash")
            << u"http://127.0.0.1:8080/"_s << u"http://127.0.0.1:8080/sovra/analyze"_s
            << u"http://127.0.0.1:8080/api/registry/pairs"_s;
        QTest::newRow("base path")
            << u"https://example.org/v2"_s << u"https://example.org/v2/sovra/analyze"_s
            << u"https://example.org/v2/api/registry/pairs"_s;
        QTest::newRow("base path and slash")
            << u"https://example.org/v2/"_s << u"https://example.org/v2/sovra/analyze"_s
            << u"https://example.org/v2/api/registry/pairs"_s;
        QTest::newRow("query kept")
            << u"https://example.org/p?x=1"_s << u"https://example.org/p/sovra/analyze?x=1"_s
            << u"https://example.org/p/api/registry/pairs?x=1"_s;
        QTest::newRow("upper-case scheme")
            << u"HTTPS://example.org"_s << u"https://example.org/sovra/analyze"_s
            << u"https://example.org/api/registry/pairs"_s;
        for (const QString& bad : {u""_s, u"   \n"_s, u"example.org"_s, u"/local/path"_s,
                                   u"file:///etc/passwd"_s, u"ftp://example.org"_s, u"http://"_s,
                                   u"javascript:alert(1)"_s, u"http://exa mple.org"_s})
            QTest::newRow(qPrintable(u"unusable '"_s + bad + u"'"_s))
                << bad << QString() << QString();
    }

    void endpointUrls() {
        QFETCH(QString, server);
        QFETCH(QString, analyze);
        QFETCH(QString, registry);
        const std::optional<QUrl> base = wire::baseUrl(server);
        QCOMPARE(base.has_value(), !analyze.isEmpty());
        if (!base)
            return;
        QCOMPARE(wire::endpointUrl(*base, wire::kAnalyzePath).toString(), analyze);
        QCOMPARE(wire::endpointUrl(*base, wire::kRegistryPath).toString(), registry);
    }

    void headerSets() {
        const HttpHeaders analyze = wire::analyzeHeaders(u" "_s, QString(), kBoundary);
        const HttpHeaders expectedAnalyze = {
            {"X-API-Key", " "},
            {"Authorization", " "},
            {"X-Account-Id", ""},
            {"X-Platform", "macos"},
            {"X-Client-Version", SOVRA_VERSION},
            {"User-Agent", "SovraCapture-Mac/" SOVRA_VERSION},
            {"Content-Type", "multipart/form-data; boundary=" + kBoundary},
        };
        QCOMPARE(analyze, expectedAnalyze);

        const HttpHeaders expectedRegistry = {{"X-API-Key", "k\xc3\xa9y"},
                                              {"X-Account-Id", "acct"},
                                              {"X-Client-Version", SOVRA_VERSION}};
        QCOMPARE(wire::registryHeaders(u"kéy"_s, u"acct"_s), expectedRegistry);

        const HttpHeaders expectedRisk = {
            {"Content-Type", "application/json"}, {"X-API-Key", "key"}, {"X-Account-Id", "acct"}};
        QCOMPARE(wire::riskPresetHeaders(u"key"_s, u"acct"_s), expectedRisk);
    }

    void boundariesAreFreshAndWellFormed() {
        const QRegularExpression shape(
            u"^SovraBoundary-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"_s);
        const QByteArray first = wire::makeBoundary();
        const QByteArray second = wire::makeBoundary();
        QCOMPARE(first.size(), 50);
        QVERIFY2(shape.match(QString::fromLatin1(first)).hasMatch(), first.constData());
        QVERIFY(first != second);
    }

    void analyzeBodyPieceByPiece() {
        const QByteArray image("\x89PNG\r\n\x1a\n\0\xff--", 12);
        const QByteArray body = wire::analyzeBody(kBoundary, u"ab\u00e9"_s, 1700000000123, image);
        const QByteArray delimiter = "--" + kBoundary + "\r\n";
        const QByteArray expected =
            delimiter + "Content-Disposition: form-data; name=\"account_id\"\r\n\r\n" +
            "ab\xc3\xa9\r\n" + delimiter +
            "Content-Disposition: form-data; name=\"platform\"\r\n\r\n" + "macos\r\n" + delimiter +
            "Content-Disposition: form-data; name=\"client_version\"\r\n\r\n" +
            SOVRA_VERSION "\r\n" + delimiter +
            "Content-Disposition: form-data; name=\"captured_at_ms\"\r\n\r\n" +
            "1700000000123\r\n" + delimiter +
            "Content-Disposition: form-data; name=\"image\"; filename=\"chart.png\"\r\n" +
            "Content-Type: image/png\r\n\r\n" + image + "\r\n--" + kBoundary + "--\r\n";
        QCOMPARE(body, expected);
        QCOMPARE(body.size(), 660 + 4 + 13 + image.size()); // the account is 4 bytes in UTF-8
    }

    void analyzeBodyLength_data() {
        QTest::addColumn<QString>("account");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<int>("length");
        QTest::newRow("4 + 13 + 1000") << u"acct"_s << qint64(1700000000123) << 1000 << 1677;
        QTest::newRow("empty account") << QString() << qint64(0) << 0 << 661;
        QTest::newRow("negative time") << u"a"_s << qint64(-5) << 10 << 660 + 1 + 2 + 10;
    }

    void analyzeBodyLength() {
        QFETCH(QString, account);
        QFETCH(qint64, time);
        QFETCH(int, imageSize);
        QFETCH(int, length);
        const QByteArray body =
            wire::analyzeBody(kBoundary, account, time, QByteArray(imageSize, 'x'));
        QCOMPARE(body.size(), length);
        if (account.isEmpty())
            QVERIFY(body.contains("name=\"account_id\"\r\n\r\n\r\n--"));
    }

    void captureTimeTruncates_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<qint64>("millis");
        QTest::newRow("on a millisecond") << qint64(1700000000123000) << qint64(1700000000123);
        QTest::newRow("0.9 ms past") << qint64(1700000000123900) << qint64(1700000000123);
        QTest::newRow("epoch") << qint64(0) << qint64(0);
        QTest::newRow("before epoch") << qint64(-1500) << qint64(-1);
    }

    void captureTimeTruncates() {
        QFETCH(qint64, micros);
        QFETCH(qint64, millis);
        QCOMPARE(wire::captureTimeMs(system_clock::time_point(microseconds(micros))), millis);
    }

    void analyzeReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("fileWord"); // empty: the file is not touched

        QTest::newRow("signal and rule_name")
            << QByteArray(R"({"signal":"BUY","rule_name":"R7"})") << qint64(200)
            << u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R7"_s << QByteArray("BUY");
        QTest::newRow("action in lower case")
            << QByteArray(R"({"action":"sell"})") << qint64(200) << u"sell"_s + kDot + u"HTTP 200"_s
            << QByteArray("SELL");
        QTest::newRow("number signal falls to action, rule falls to rule")
            << QByteArray(R"({"signal":5,"action":"HOLD","rule":"x"})") << qint64(200)
            << u"HOLD"_s + kDot + u"HTTP 200"_s + kDot + u"x"_s << QByteArray("HOLD");
        QTest::newRow("not JSON") << QByteArray("<html>Bad gateway</html>") << qint64(502)
                                  << u"HOLD"_s + kDot + u"HTTP 502"_s << QByteArray("HOLD");
        QTest::newRow("not a signal word") << QByteArray(R"({"signal":"WAIT"})") << qint64(200)
                                           << u"WAIT"_s + kDot + u"HTTP 200"_s << QByteArray();
        QTest::newRow("empty signal stops the search")
            << QByteArray(R"({"signal":"","action":"BUY"})") << qint64(200) << kDot + u"HTTP 200"_s
            << QByteArray();
        QTest::newRow("blank before the word") << QByteArray(R"({"signal":" SELL"})") << qint64(200)
                                               << u" SELL"_s + kDot + u"HTTP 200"_s << QByteArray();
        QTest::newRow("top-level array") << QByteArray(R"(["BUY"])") << qint64(200)
                                         << u"HOLD"_s + kDot + u"HTTP 200"_s << QByteArray("HOLD");
        QTest::newRow("number signal, no action")
            << QByteArray(R"({"signal":5})") << qint64(200) << u"HOLD"_s + kDot + u"HTTP 200"_s
            << QByteArray("HOLD");
        QTest::newRow("empty rule_name hides rule")
            << QByteArray(R"({"signal":"Buy","rule_name":"","rule":"x"})") << qint64(404)
            << u"Buy"_s + kDot + u"HTTP 404"_s << QByteArray("BUY");
        QTest::newRow("null and objects count as absent")
            << QByteArray(R"({"signal":null,"action":{"v":"BUY"},"rule_name":[1]})") << qint64(200)
            << u"HOLD"_s + kDot + u"HTTP 200"_s << QByteArray("HOLD");
        QTest::newRow("empty body") << QByteArray() << qint64(200)
                                    << u"HOLD"_s + kDot + u"HTTP 200"_s << QByteArray("HOLD");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"signal\":\"B\xff\xfeY\"}") << qint64(200)
                                       << u"HOLD"_s + kDot + u"HTTP 200"_s << QByteArray("HOLD");
        QTest::newRow("deep nesting") << QByteArray(100000, '[') << qint64(200)
                                      << u"HOLD"_s + kDot + u"HTTP 200"_s << QByteArray("HOLD");
        QTest::newRow("long s upper-cases to SELL")
            << QByteArray("{\"signal\":\"\xc5\xbf"
                          "ell\"}")
            << qint64(200) << u"\u017Fell"_s + kDot + u"HTTP 200"_s << QByteArray("SELL");
        // Found by fuzzing: JSON may escape half a surrogate pair, which Qt passes on as a lone
        // UTF-16 unit; it reads as U+FFFD, a pair stays whole.
        QTest::newRow("escaped half surrogate")
            << QByteArray(R"({"signal":"\ud800B","rule_name":"R\ud800"})") << qint64(200)
            << u"\uFFFDB"_s + kDot + u"HTTP 200"_s + kDot + u"R\uFFFD"_s << QByteArray();
        QTest::newRow("escaped surrogate pair")
            << QByteArray(R"({"signal":"buy","rule_name":"\ud83d\udcc8"})") << qint64(200)
            << u"buy"_s + kDot + u"HTTP 200"_s + kDot + u"\U0001F4C8"_s << QByteArray("BUY");
        // A broken or hostile server: each text is shown cut, and only a signal word is written.
        const QByteArray huge(5 * 1024 * 1024, 'x');
        const QString cut = QString(200, u'x') + u"\u2026"_s;
        QTest::newRow("5 MiB signal")
            << "{\"signal\":\"" + huge + "\",\"rule_name\":\"R1\"}" << qint64(200)
            << cut + kDot + u"HTTP 200"_s + kDot + u"R1"_s << QByteArray();
        QTest::newRow("5 MiB rule name")
            << "{\"signal\":\"sell\",\"rule_name\":\"" + huge + "\"}" << qint64(200)
            << u"sell"_s + kDot + u"HTTP 200"_s + kDot + cut << QByteArray("SELL");
        QTest::newRow("BUY followed by 5 MiB of blanks")
            << "{\"signal\":\"BUY" + QByteArray(5 * 1024 * 1024, ' ') + "\"}" << qint64(200)
            << u"BUY"_s + QString(197, u' ') + u"\u2026"_s + kDot + u"HTTP 200"_s << QByteArray();
    }

    void analyzeReplies() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, status);
        QFETCH(QString, text);
        QFETCH(QByteArray, fileWord);
        const wire::AnalyzeReply reply = wire::readAnalyzeReply(body);
        QCOMPARE(status_text::analyze(reply, status), text);
        QCOMPARE(wire::signalFileWord(reply.signal).value_or(QByteArray()), fileWord);
    }

    void registryReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("summary");
        const auto summary = [](int status, int pairs, const char* flag) {
            return u"Registry HTTP %1 · tradeable pairs: %2 · indicators_required=%3"_s.arg(status)
                .arg(pairs)
                .arg(QLatin1StringView(flag));
        };
        QTest::newRow("12 pairs, flag set")
            << QByteArray(R"({"pairs":["A","B","C","D","E","F","G","H","I","J","K","L"],)"
                          R"("indicators_required":true})")
            << qint64(200) << summary(200, 12, "true");
        QTest::newRow("empty pairs, no flag")
            << QByteArray(R"({"pairs":[]})") << qint64(200) << summary(200, 0, "false");
        QTest::newRow("401 without keys")
            << QByteArray("{}") << qint64(401) << summary(401, 0, "false");
        QTest::newRow("500 not JSON")
            << QByteArray("oops") << qint64(500) << summary(500, 0, "false");
        QTest::newRow("pairs as object")
            << QByteArray(R"({"pairs":{"a":1}})") << qint64(200) << summary(200, 0, "false");
        QTest::newRow("pairs of objects") << QByteArray(R"({"pairs":[{},{"x":[]},null]})")
                                          << qint64(200) << summary(200, 3, "false");
        QTest::newRow("flag as string") << QByteArray(R"({"indicators_required":"true"})")
                                        << qint64(200) << summary(200, 0, "false");
        QTest::newRow("flag as number") << QByteArray(R"({"indicators_required":1})") << qint64(200)
                                        << summary(200, 0, "false");
        QTest::newRow("top-level array")
            << QByteArray(R"([1,2,3])") << qint64(200) << summary(200, 0, "false");
    }

    void registryReplies() {
        QFETCH(QByteArray, body);
        QFETCH(qint64, status);
        QFETCH(QString, summary);
        QCOMPARE(status_text::registry(status, wire::readRegistryReply(body)), summary);
    }

    void riskPresetReplies_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("status");
        QTest::addColumn<QString>("text");
        const QString conservative = u"Risk conservative"_s + kDot;
        QTest::newRow("number") << u"conservative"_s
                                << QByteArray(R"({"calculated_lot_size":0.05})") << qint64(200)
                                << conservative + u"HTTP 200"_s + kDot + u"lot 0.05"_s;
        QTest::newRow("string kept as is")
            << u"conservative"_s << QByteArray(R"({"calculated_lot_size":"0.10"})") << qint64(200)
            << conservative + u"HTTP 200"_s + kDot + u"lot 0.10"_s;
        QTest::newRow("absent") << u"conservative"_s << QByteArray(R"({"error":"x"})")
                                << qint64(400) << conservative + u"HTTP 400"_s + kDot + u"lot ?"_s;
        QTest::newRow("not JSON") << u"conservative"_s << QByteArray("Bad gateway") << qint64(502)
                                  << conservative + u"HTTP 502"_s + kDot + u"lot ?"_s;
        QTest::newRow("empty object") << u"x"_s << QByteArray("{}") << qint64(200)
                                      << u"Risk x"_s + kDot + u"HTTP 200"_s + kDot + u"lot ?"_s;
        QTest::newRow("null is a value")
            << u"x"_s << QByteArray(R"({"calculated_lot_size":null})") << qint64(200)
            << u"Risk x"_s + kDot + u"HTTP 200"_s + kDot + u"lot null"_s;
        QTest::newRow("whole number")
            << u"x"_s << QByteArray(R"({"calculated_lot_size":2})") << qint64(200)
            << u"Risk x"_s + kDot + u"HTTP 200"_s + kDot + u"lot 2"_s;
        QTest::newRow("huge number")
            << u"x"_s << QByteArray(R"({"calculated_lot_size":1e300})") << qint64(200)
            << u"Risk x"_s + kDot + u"HTTP 200"_s + kDot + u"lot 1e+300"_s;
        QTest::newRow("empty preset")
            << QString() << QByteArray(R"({"calculated_lot_size":"1"})") << qint64(200)
            << u"Risk "_s + kDot + u"HTTP 200"_s + kDot + u"lot 1"_s;
        QTest::newRow("escaped half surrogate")
            << u"x"_s << QByteArray(R"({"calculated_lot_size":"0.\udc00"})") << qint64(200)
            << u"Risk x"_s + kDot + u"HTTP 200"_s + kDot + u"lot 0.\uFFFD"_s;
        QTest::newRow("5 MiB lot text")
            << u"x"_s << "{\"calculated_lot_size\":\"" + QByteArray(5 * 1024 * 1024, '9') + "\"}"
            << qint64(200)
            << u"Risk x"_s + kDot + u"HTTP 200"_s + kDot + u"lot "_s + QString(200, u'9') +
                   u"\u2026"_s;
    }

    void riskPresetReplies() {
        QFETCH(QString, preset);
        QFETCH(QByteArray, body);
        QFETCH(qint64, status);
        QFETCH(QString, text);
        QCOMPARE(status_text::riskPreset(preset, status, wire::readLotText(body)), text);
    }

    void riskPresetBodyParsesBack() {
        const QString account = u"a\"b\\c/ü\n"_s;
        const QString preset = QString();
        const QByteArray body = wire::riskPresetBody(account, preset);
        QVERIFY(!body.contains('\n'));
        QVERIFY(!body.contains(": "));
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        QCOMPARE(object.size(), 2);
        QCOMPARE(object.value(u"account_id"_s).toString(), account);
        QVERIFY(object.value(u"risk_preset"_s).isString());
        QCOMPARE(object.value(u"risk_preset"_s).toString(), preset);
    }

    // What a label may be handed of a text from outside: at most 200 characters and "…".
    void outsideTextsAreCutForDisplay_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString ellipsis = u"\u2026"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("short") << u"BUY"_s << u"BUY"_s;
        QTest::newRow("exactly 200") << QString(200, u'a') << QString(200, u'a');
        QTest::newRow("201") << QString(201, u'a') << QString(200, u'a') + ellipsis;
        QTest::newRow("5 MiB") << QString(5 * 1024 * 1024, u'a') << QString(200, u'a') + ellipsis;
        // A character outside the basic plane is two UTF-16 units: never cut between them.
        const QString chart = u"\U0001F4C8"_s;
        QTest::newRow("pair across the cut")
            << QString(199, u'a') + chart + u"b"_s << QString(199, u'a') + ellipsis;
        QTest::newRow("pair just inside")
            << QString(198, u'a') + chart + u"b"_s << QString(198, u'a') + chart + ellipsis;
    }

    void outsideTextsAreCutForDisplay() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(status_text::cutForDisplay(text), shown);
        QCOMPARE(status_text::uploadError(text), u"Error: "_s + shown);
        QCOMPARE(status_text::registryError(text), u"Registry error: "_s + shown);
        QCOMPARE(status_text::riskError(text), u"Risk error: "_s + shown);
    }

    void fixedTexts() {
        QCOMPARE(status_text::waiting().size(), 8);
        QCOMPARE(status_text::waiting().toUtf8().size(), 10);
        QCOMPARE(status_text::missingUrlOrKey(), u"Missing server URL or API key"_s);
        QCOMPARE(status_text::registryBadUrl(), u"Registry: bad server URL"_s);
        QCOMPARE(status_text::uploadError(u"boom"_s), u"Error: boom"_s);
        QCOMPARE(status_text::registryError(u"boom"_s), u"Registry error: boom"_s);
        QCOMPARE(status_text::riskError(u"boom"_s), u"Risk error: boom"_s);
        QCOMPARE(kDot.toUtf8().size(), 4);
    }

    void signalFilePathIsUnderHome() {
        QCOMPARE(
            SignalFile::defaultPath(),
            QDir::homePath() +
                u"/Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_signal.txt"_s);
    }
};

QTEST_GUILESS_MAIN(TestWireFormat)
#include "test_wire_format.moc"
