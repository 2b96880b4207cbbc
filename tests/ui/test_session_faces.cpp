// The two faces of one capture session, the panel and the console of a run without a window,
// watching the same replies of the local analysis server on 127.0.0.1: they must tell the same
// story. The key lives in memory (see CMakeLists.txt).
#include "app/headless_runner.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/panel_style.h"
#include "ui_driver.h"

#include <QApplication>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QString kDot = u" \u00B7 "_s;

ScriptedReply answer(const QByteArray& body) {
    ScriptedReply reply;
    reply.body = body;
    return reply;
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
        CaptureSession session(source, backendScreenLister(source));
        Config& config = session.config();
        config.setServerURL(server.baseUrl().toString());
        config.setAccountID(u"acct"_s);
        config.setApiKey(testApiKey());
        config.setIntervalSec(0.3);
        config.setRegionW(64);
        config.setRegionH(48);
        config.setRegionX(0);
        config.setRegionY(0);

        ContentView panel(session);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        const QLabel* shown = ui_driver::label(&panel, u"signalText"_s);
        QStringList panelSaw;
        connect(&session, &CaptureSession::signalChanged, this, [&] {
            panelSaw << shown->text() + u" in "_s +
                            shown->palette().color(QPalette::WindowText).name();
        });
        StdoutCapture out;
        HeadlessRunner console(session);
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
        QVERIFY2(panelSaw[3].startsWith(u"Error: "_s) && panelSaw[3].endsWith(gray),
                 qPrintable(panelSaw[3]));
        QCOMPARE(panelSaw[4], u"SELL"_s + kDot + u"HTTP 200 in "_s + red);

        // The console's lines, without their times: the panel's texts where the word changed.
        QStringList printed;
        for (const QByteArray& line : out.lines()) {
            const QString text = QString::fromUtf8(line);
            static const QRegularExpression stamp(uR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )"_s);
            // Without a credential store here, the key's warning is a line of its own.
            if (stamp.match(text).hasMatch() && !text.mid(20).startsWith(u"API key"_s))
                printed << text.mid(20);
        }
        const auto textOf = [](const QString& seen) {
            return seen.left(seen.lastIndexOf(u" in "_s));
        };
        QCOMPARE(printed.mid(0, 4), (QStringList{textOf(panelSaw[0]), textOf(panelSaw[2]),
                                                 textOf(panelSaw[3]), textOf(panelSaw[4])}));
    }
};

SOVRA_TEST_MAIN(QApplication, TestSessionFaces)
#include "test_session_faces.moc"
