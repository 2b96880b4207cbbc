// The two faces of one capture session, the panel and the console of a run without a window,
// watching the same replies of the local analysis server on 127.0.0.1: they must tell the same
// story. The key lives in memory (see CMakeLists.txt).
#include "app/headless_runner.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/panel_style.h"
#include "ui/signal_readout.h"
#include "ui/swatch.h"
#include "ui_driver.h"

#include <QApplication>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 20000;
const QString kDot = u" \u00B7 "_s;

ScriptedReply answer(const QByteArray& body) {
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

// A region of the fixed picture, every 0.3 s to server.
void useServer(Config& config, const LocalAnalysisServer& server) {
    config.setServerURL(server.baseUrl().toString());
    config.setAccountID(u"acct"_s);
    config.setApiKey(testApiKey());
    config.setIntervalSec(0.3);
    config.setRegionW(64);
    config.setRegionH(48);
    config.setRegionX(0);
    config.setRegionY(0);
}

ScriptedReply cutShort() {
    ScriptedReply reply;
    reply.fault = AnswerFault::Truncate;
    return reply;
}

} // namespace

class TestSessionFaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { TestHome::clearSettings(); }

    // Each outcome as the panel shows it (text and colour) and the console lines the run without a
    // window printed: a line per change of word, an error once, a repeat of the word nothing.
    void panelAndConsoleAgree() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        const QList<ScriptedReply> replies{
            answer(R"({"signal": "BUY", "rule_name": "R1"})"),
            answer(R"({"signal": "BUY", "rule_name": "R2"})"), // the same word: no line
            answer(R"({"signal": "sell"})"),
            cutShort(), // no whole reply: an error, no word
            answer(R"({"signal": "SELL"})"),
        };
        for (const ScriptedReply& reply : replies)
            server.enqueueReply(reply);

        auto source = std::make_shared<FixedPictureSource>(QImage(320, 200, QImage::Format_RGB32));
        ChartSet charts(source, backendScreenLister(source));
        CaptureSession& session = charts.chart(0);
        useServer(session.config(), server);

        ContentView panel(charts);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QLabel* shown = ui_driver::label(&panel, u"signalText"_s);
        QStringList panelSaw;
        connect(&session, &CaptureSession::signalChanged, this, [&] {
            panelSaw << shown->text() + u" in "_s +
                            shown->palette().color(QPalette::WindowText).name();
        });
        StdoutCapture out;
        HeadlessRunner console(charts);
        QCOMPARE(console.start(), QString());
        QTRY_VERIFY_WITH_TIMEOUT(panelSaw.size() >= replies.size(), kWaitMs);
        session.stop();

        const QString green = panel_style::green().name();
        const QString red = panel_style::red().name();
        const QString gray = panel_style::gray().name();
        QCOMPARE(panelSaw.mid(0, 3),
                 (QStringList{u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R1 in "_s + green,
                              u"BUY"_s + kDot + u"HTTP 200"_s + kDot + u"R2 in "_s + green,
                              u"sell"_s + kDot + u"HTTP 200 in "_s + gray}));
        // An upload without an answer: the run is not live, so the text is dimmed.
        QVERIFY2(panelSaw[3].startsWith(u"Error: "_s) && !panelSaw[3].endsWith(gray),
                 qPrintable(panelSaw[3]));
        QCOMPARE(panelSaw[4], u"SELL"_s + kDot + u"HTTP 200 in "_s + red);

        // The console's lines of the chart, without their times and its name: the panel's texts
        // where the word changed. (Without a credential store here, the key's warning is a line of
        // its own, of no chart.)
        QStringList printed;
        const QString name = session.chartName() + u": "_s;
        for (const QByteArray& line : out.lines()) {
            const QString text = QString::fromUtf8(line);
            static const QRegularExpression stamp(uR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"_s);
            if (stamp.match(text).hasMatch() && text.mid(20).startsWith(name))
                printed << text.mid(20 + name.size());
        }
        const auto textOf = [](const QString& seen) {
            return seen.left(seen.lastIndexOf(u" in "_s));
        };
        QCOMPARE(printed.mid(0, 4), (QStringList{textOf(panelSaw[0]), textOf(panelSaw[2]),
                                                 textOf(panelSaw[3]), textOf(panelSaw[4])}));
    }

    void panelSaysWhenTheWordIsNotLive_data() {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("line"); // how the line under the word begins
        QTest::addColumn<QColor>("colour");
        QTest::newRow("no answer")
            << u"silent"_s << u"No answer from the server for "_s << panel_style::warning();
        QTest::newRow("refused") << u"refused"_s
                                 << u"The server refused the upload (HTTP 404) for "_s
                                 << panel_style::red();
        QTest::newRow("nothing sent")
            << u"grab fails"_s << u"Screen capture failed for "_s << panel_style::red();
        QTest::newRow("stopped") << u"stop"_s << u"Stopped at "_s << panel_style::secondaryText();
    }

    // A word that is not live never looks live: after a BUY, each cause dims the word and puts
    // the line under it that says why, with the status row's dot no longer green; the cause gone
    // (an answer again), the word is live again and the line goes.
    void panelSaysWhenTheWordIsNotLive() {
        QFETCH(QString, cause);
        QFETCH(QString, line);
        QFETCH(QColor, colour);
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        server.enqueueReply(answer(R"({"signal": "BUY"})"));
        for (int i = 0; i < 3 * CaptureService::kMaxCyclesInFlight; ++i) {
            ScriptedReply next = answer(R"({"signal": "BUY"})");
            if (cause == u"silent"_s)
                next.delay = 4000ms;
            if (cause == u"refused"_s && i < 3)
                next.status = 404;
            server.enqueueReply(next);
        }
        auto source = std::make_shared<FixedPictureSource>(QImage(320, 200, QImage::Format_RGB32));
        ChartSet charts(source, backendScreenLister(source));
        CaptureSession& session = charts.chart(0);
        useServer(session.config(), server);
        session.config().setNoReplyAfterSec(1.0);
        ContentView panel(charts);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const auto* readout = panel.findChild<SignalReadout*>();
        QVERIFY(readout);
        const QLabel* word = ui_driver::label(&panel, u"signalText"_s);
        const QLabel* under = ui_driver::label(&panel, u"stateLine"_s);
        const auto* dot = panel.findChild<Swatch*>(u"statusDot"_s);
        const QString green = panel_style::green().name();

        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(session.signalWord(), u"BUY"_s, kWaitMs);
        QCOMPARE(word->palette().color(QPalette::WindowText).name(), green);
        QVERIFY(!readout->wordDimmed());
        QCOMPARE(under->text(), QString());
        if (cause == u"grab fails"_s)
            source->setGrabError(ScreenError{u"test: refused"_s, u"The grab was refused."_s});
        if (cause == u"stop"_s)
            session.stop();

        connect(&session, &CaptureSession::runStateChanged, this, [&] {
            qInfo() << "DBG state" << session.runState() << session.runProblem()
                    << session.stateLineAt(QDateTime::currentMSecsSinceEpoch()) << under->text();
        });
        QTRY_VERIFY2_WITH_TIMEOUT(under->text().startsWith(line), qPrintable(under->text()),
                                  kWaitMs);
        QVERIFY(readout->wordDimmed());
        QVERIFY(word->palette().color(QPalette::WindowText).name() != green);
        QCOMPARE(under->palette().color(QPalette::WindowText), colour);
        QVERIFY(dot->colour() != panel_style::green());
        if (cause == u"stop"_s) {
            QVERIFY2(under->text().endsWith(u" \u2014 the terminal keeps the last word"_s),
                     qPrintable(under->text()));
            return;
        }
        if (cause == u"silent"_s) // the spell's length counts on
            QTRY_COMPARE_WITH_TIMEOUT(under->text(), line + u"2 s"_s, kWaitMs);

        source->setGrabError(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(under->text().isEmpty(), kWaitMs);
        QVERIFY(!readout->wordDimmed());
        QCOMPARE(word->palette().color(QPalette::WindowText).name(), green);
        QCOMPARE(dot->colour(), panel_style::green());
        session.stop();
    }
};

SOVRA_TEST_MAIN(QApplication, TestSessionFaces)
#include "test_session_faces.moc"
