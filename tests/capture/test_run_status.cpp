// The status file a program in the terminal reads beside the signal file, as one run of the engine
// against the local analysis server on 127.0.0.1 keeps it: after replies, refused and unanswered
// uploads, a silent server, failing grabs and Stop; in the program's own folder and in a chosen
// terminal's. The key lives in memory (see CMakeLists.txt).
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/run_status_reporter.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_destinations.h"
#include "terminals/signal_file.h"
#include "terminals/status_file.h"

#include <QDateTime>
#include <QDir>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 20000;

QString ownStatusFile() {
    return QFile::decodeName(statusFileBeside(QFile::encodeName(SignalFile::defaultPath())));
}

QString terminalCommonFolder() {
    return QDir::homePath() +
           u"/.wine/drive_c/users/trader/AppData/Roaming/MetaQuotes/Terminal/Common"_s;
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The values of the seven lines, in their order; empty when the file is not seven such lines.
QByteArrayList statusValues(const QByteArray& text) {
    static const QByteArrayList keys{
        "word", "updated_utc", "updated_unix_ms", "http", "state", "reply_unix_ms", "seq"};
    QByteArrayList lines = text.split('\n');
    if (lines.size() != keys.size() + 1 || !lines.last().isEmpty())
        return {};
    QByteArrayList values;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (!lines[i].startsWith(keys[i] + '='))
            return {};
        values << lines[i].mid(keys[i].size() + 1);
    }
    return values;
}

// "200 BUY": that status naming the word; "401": that status refusing the frame; "cut": after a
// while, half a reply and the connection closed (a connection closed before any byte would be
// tried again by the client).
ScriptedReply scripted(const QString& entry) {
    ScriptedReply reply;
    if (entry == u"cut"_s) {
        reply.fault = AnswerFault::Truncate;
        reply.delay = 300ms;
        return reply;
    }
    reply.status = entry.section(u' ', 0, 0).toInt();
    const QString word = entry.section(u' ', 1);
    reply.body = word.isEmpty() ? R"({"error": "refused"})"_ba
                                : R"({"signal": ")" + word.toUtf8() + R"(", "rule_name": "R"})";
    return reply;
}

// A region on the fixed picture's one display.
void placeRegion(Config& config) {
    config.setRegionX(10);
    config.setRegionY(10);
    config.setRegionW(80);
    config.setRegionH(50);
}

} // namespace

class TestRunStatus : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        QFile::remove(SignalFile::defaultPath());
        QFile::remove(ownStatusFile());
        QVERIFY(QDir().mkpath(terminalCommonFolder()));
        QDir(terminalCommonFolder() + u"/Files"_s).removeRecursively();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        Config config;
        useLocalServer(config, m_server->baseUrl());
        config.setTerminalFolders({QFile::encodeName(terminalCommonFolder())});
    }

    void cleanup() { m_server.reset(); }

    void linesFollowTheRun_data() {
        QTest::addColumn<QStringList>("script"); // the replies, then every answer held
        QTest::addColumn<QString>("then");       // "silent": a short quiet spell; "grab fails"
        QTest::addColumn<QByteArray>("word");
        // Which scripted reply last named the file's word with a 2xx status (its time is
        // updated_unix_ms); -1: none did.
        QTest::addColumn<int>("named");
        QTest::addColumn<qint64>("http");
        QTest::addColumn<QByteArray>("state");
        QTest::newRow("a reply") << QStringList{u"200 BUY"_s} << QString() << "BUY"_ba << 0
                                 << Q_INT64_C(200) << "running"_ba;
        QTest::newRow("a word, then another")
            << QStringList{u"200 BUY"_s, u"200 sell"_s} << QString() << "SELL"_ba << 1
            << Q_INT64_C(200) << "running"_ba;
        // WAIT is no word of the file: the word stays, and so does the time it was named.
        QTest::newRow("WAIT after the word")
            << QStringList{u"200 BUY"_s,  u"200 WAIT"_s, u"200 WAIT"_s,
                           u"200 WAIT"_s, u"200 WAIT"_s, u"200 WAIT"_s}
            << QString() << "BUY"_ba << 0 << Q_INT64_C(200) << "running"_ba;
        // A reply that names no signal is a HOLD in the signal file, whatever its status; a
        // refused one named it for no accepted reply.
        QTest::newRow("refused: 401") << QStringList{u"200 BUY"_s, u"401"_s} << QString()
                                      << "HOLD"_ba << -1 << Q_INT64_C(401) << "refused"_ba;
        QTest::newRow("refused: 404") << QStringList{u"200 BUY"_s, u"404"_s} << QString()
                                      << "HOLD"_ba << -1 << Q_INT64_C(404) << "refused"_ba;
        QTest::newRow("server error: 500") << QStringList{u"200 SELL"_s, u"500"_s} << QString()
                                           << "HOLD"_ba << -1 << Q_INT64_C(500) << "refused"_ba;
        // The last reply's word, times and status stay; the state tells of the unanswered upload.
        QTest::newRow("an upload without a reply")
            << QStringList{u"200 SELL"_s, u"cut"_s} << QString() << "SELL"_ba << 0 << Q_INT64_C(200)
            << "no-reply"_ba;
        QTest::newRow("no reply before any") << QStringList{u"cut"_s} << QString() << QByteArray()
                                             << -1 << Q_INT64_C(0) << "no-reply"_ba;
        QTest::newRow("server silent") << QStringList{u"200 BUY"_s} << u"silent"_s << "BUY"_ba << 0
                                       << Q_INT64_C(200) << "no-reply"_ba;
        QTest::newRow("grabs failing") << QStringList{u"200 HOLD"_s} << u"grab fails"_s << "HOLD"_ba
                                       << 0 << Q_INT64_C(200) << "capture-failed"_ba;
    }

    // The lines after the scripted replies, the same in the chosen terminal's folder: the word is
    // the signal file's, its time that of the reply that named it, the reply's time that of the
    // last reply; seq grows at every write; Stop changes the state alone.
    void linesFollowTheRun() {
        QFETCH(QStringList, script);
        QFETCH(QString, then);
        QFETCH(QByteArray, word);
        QFETCH(int, named);
        QFETCH(qint64, http);
        QFETCH(QByteArray, state);
        for (const QString& entry : script)
            m_server->enqueueReply(scripted(entry));
        for (int i = 0; i < 4 * CaptureService::kMaxCyclesInFlight; ++i) {
            ScriptedReply held = scripted(u"200 BUY"_s);
            held.delay = 60s;
            m_server->enqueueReply(held);
        }
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(200, 100), Qt::darkCyan));
        CaptureSession session(source, backendScreenLister(source));
        Config& config = session.config();
        placeRegion(config);
        if (then == u"silent"_s)
            config.setNoReplyAfterSec(1.0);

        // Each answered frame, with the time this test heard of it (after the status did).
        QList<std::pair<AnsweredFrame, qint64>> answered;
        connect(&session, &CaptureSession::frameAnswered, this, [&](const AnsweredFrame& frame) {
            answered.append({frame, QDateTime::currentMSecsSinceEpoch()});
            if (then == u"grab fails"_s && answered.size() == script.size())
                source->setGrabError(ScreenError{u"test: refused"_s, u"The grab was refused."_s});
        });
        session.start();
        const bool replied = script != QStringList{u"cut"_s};
        const QByteArrayList expected{
            word,  named >= 0 ? "set" : "", named >= 0 ? "set" : "", QByteArray::number(http),
            state, replied ? "set" : ""};
        const auto shown = [](QByteArrayList values) {
            for (qsizetype i : {1, 2, 5}) {
                if (values.size() > i && !values[i].isEmpty())
                    values[i] = "set";
            }
            return values.mid(0, 6); // seq aside
        };
        // Every scripted reply heard of; the answers after them are held.
        QTRY_VERIFY_WITH_TIMEOUT(answered.size() >= script.size(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shown(statusValues(readAll(ownStatusFile()))), expected, kWaitMs);

        const QByteArrayList values = statusValues(readAll(ownStatusFile()));
        QVERIFY(!values.isEmpty()); // renamed over the old one: never found empty
        // The chosen terminal's copy says the same.
        QTRY_COMPARE_WITH_TIMEOUT(
            shown(statusValues(readAll(terminalCommonFolder() + u"/Files/sovra_status.txt"_s))),
            expected, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(SignalFile::defaultPath()),
                                  word.isEmpty() ? "<missing>"_ba : word, kWaitMs);
        // A time lies between its frame's upload and the moment this test heard of its answer.
        const auto within = [&](const QByteArray& value, qsizetype index) {
            const qint64 at = value.toLongLong();
            return at >= answered[index].first.sentUtcMs && at <= answered[index].second;
        };
        if (named >= 0) {
            QVERIFY2(within(values[2], named), values[2].constData());
            QCOMPARE(QDateTime::fromString(QString::fromLatin1(values[1]), Qt::ISODateWithMs)
                         .toMSecsSinceEpoch(),
                     values[2].toLongLong());
        }
        if (replied) {
            qsizetype last = answered.size() - 1;
            while (!answered[last].first.reply.replied)
                --last;
            QVERIFY2(within(values[5], last), values[5].constData());
        }

        session.stop();
        QByteArrayList stopped = values;
        stopped[4] = "stopped";
        QByteArrayList last;
        QTRY_VERIFY_WITH_TIMEOUT((last = statusValues(readAll(ownStatusFile()))).size() == 7 &&
                                     last.mid(0, 6) == stopped.mid(0, 6),
                                 kWaitMs);
        QVERIFY2(last[6].toULongLong() > values[6].toULongLong(), last[6].constData());
        QTRY_COMPARE_WITH_TIMEOUT(readAll(terminalCommonFolder() + u"/Files/sovra_status.txt"_s),
                                  readAll(ownStatusFile()), kWaitMs);
    }

    // A session that never ran has nothing to say: no status file, not even at its end.
    void nothingBeforeTheFirstStart() {
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(200, 100), Qt::darkCyan));
        {
            CaptureSession session(source, backendScreenLister(source));
            session.config().setRegionDisplay(u"DP-9"_s); // gone: the Start fails
            session.start();
            QTRY_VERIFY_WITH_TIMEOUT(!session.capture().errorMessage().isEmpty(), kWaitMs);
            session.runStatus().writeStopped();
            QVERIFY(SignalDestinations::finishWrites(kWaitMs));
        }
        QTest::qWait(200);
        QVERIFY(!QFile::exists(ownStatusFile()));
        QVERIFY(!QFile::exists(terminalCommonFolder() + u"/Files"_s));
    }

    // On the way out the file says stopped even while the capture still runs, and nothing the
    // run does afterwards changes it.
    void writeStoppedIsTheLastWord() {
        const auto source =
            std::make_shared<FixedPictureSource>(pictures::solid(QSize(200, 100), Qt::darkCyan));
        CaptureSession session(source, backendScreenLister(source));
        placeRegion(session.config());
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.capture().screenshotCount() >= 2, kWaitMs);
        QVERIFY(session.capture().isRunning());
        session.runStatus().writeStopped();
        QVERIFY(SignalDestinations::finishWrites(kWaitMs));
        const QByteArray last = readAll(ownStatusFile());
        QCOMPARE(statusValues(last).value(4), "stopped"_ba);
        const qint64 shots = session.capture().screenshotCount();
        QTRY_VERIFY_WITH_TIMEOUT(session.capture().screenshotCount() >= shots + 3, kWaitMs);
        session.stop();
        QTest::qWait(200);
        QCOMPARE(readAll(ownStatusFile()), last);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestRunStatus)
#include "test_run_status.moc"
