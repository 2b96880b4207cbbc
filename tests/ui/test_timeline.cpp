// The strip of the last hour under the latest signal, on Qt's offscreen platform with the screen of
// a small laptop (laptop_screen.json): what the timeline keeps of the run's answered frames and
// states (fed directly, and from a real run against the local analysis server), what hovering the
// strip tells and how outages are drawn, and that the panel with its strip and every notice fits
// such a screen.
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/signal_timeline.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/notice_list.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/timeline_strip.h"
#include "ui_driver.h"

#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using RunState = CaptureSession::RunState;
using Kind = SignalTimeline::Segment::Kind;

namespace {

constexpr int kWaitMs = 20000;
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kStart = 1798725600000; // 2026-12-31 14:00 UTC
// The strip is this wide and shows the hour from kStart: ten pixels a minute.
constexpr int kStripWidth = 600;

const QString kSilent = u"No answer from the server"_s;
const QString kUnanswered = u"No answer from the server: Error: Connection refused"_s;
const QString kRefused =
    u"The server refused the upload (HTTP 404): check the server URL and the key"_s;
// A title with markup in it: shown as written.
const QString kMinimised = u"Nothing sent: the chart window '<b>EURUSD</b>,H1' is minimised"_s;
const QString kClosed = u"Nothing sent: the chart window 'EURUSD,H1' is closed"_s;

AnsweredFrame answered(qint64 atMs, const QString& word, qint64 status = 200,
                       const QString& rule = u"R1"_s) {
    AnsweredFrame frame;
    frame.sentUtcMs = atMs;
    frame.reply.replied = status != 0;
    frame.reply.status = status;
    frame.reply.signal = status >= 200 && status < 300 ? word : QString();
    frame.reply.rule = rule;
    frame.reply.text = status != 0 ? word : u"Error: Connection refused"_s;
    return frame;
}

QString local(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(u"HH:mm:ss"_s);
}

// The hover text of a segment from minute `from` to minute `to` of the hour (-1: it lasts).
QString spanText(int from, int to, const QString& what) {
    return local(kStart + from * kMinute) + u" \u2013 "_s +
           (to < 0 ? u"now"_s : local(kStart + to * kMinute)) + u" \u00B7 "_s + what;
}

// Feeds timeline as a session would, one event a minute from minute 1: a word ("BUY": a frame
// answered with it), "404" (a refused upload), "-" (an unanswered one), "silent" (the server
// quiet), "minimised" and "closed" (nothing sent), "restored" (the chart back), "late SELL" (a
// frame sent 90 s before its answer came), "stop". After each frame, the state it leads to.
void feed(SignalTimeline& timeline, const QStringList& script) {
    timeline.begin(kStart);
    qint64 at = kStart;
    const auto state = [&](RunState run, const QString& problem) {
        timeline.noteState(run, problem, at, at);
    };
    for (const QString& event : script) {
        at += kMinute;
        if (event == u"404"_s) {
            timeline.add(answered(at, QString(), 404), at);
            state(RunState::Refused, kRefused);
        } else if (event == u"-"_s) {
            timeline.add(answered(at, QString(), 0), at);
            state(RunState::NoReply, kUnanswered);
        } else if (event == u"silent"_s) {
            state(RunState::NoReply, kSilent);
        } else if (event == u"minimised"_s) {
            state(RunState::CaptureFailed, kMinimised);
        } else if (event == u"closed"_s) {
            state(RunState::CaptureFailed, kClosed);
        } else if (event == u"restored"_s) {
            state(RunState::Running, QString());
        } else if (event == u"stop"_s) {
            state(RunState::Stopped, QString());
        } else if (event.startsWith(u"late "_s)) {
            timeline.add(answered(at - 90'000, event.mid(5)), at);
        } else {
            timeline.add(answered(at, event), at);
            state(RunState::Running, QString());
        }
    }
}

QStringList hoverTexts(const TimelineStrip& strip, const SignalTimeline& timeline) {
    QStringList texts;
    for (const SignalTimeline::Segment& segment : timeline.segments()) {
        const qint64 end = segment.endMs == 0 ? kStart + 60 * kMinute : segment.endMs;
        const int middle =
            int(((segment.startMs + end) / 2 - kStart) * kStripWidth / (60 * kMinute));
        texts << strip.toolTipAt(middle);
    }
    return texts;
}

} // namespace

class TestTimeline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { TestHome::clearSettings(); }

    // Each segment as hovering its middle tells it; a word's ends where an outage begins, and an
    // outage lasts until the next answered frame begins a word (the same one again, too).
    void segmentsAndTheirHoverTexts_data() {
        QTest::addColumn<QStringList>("script"); // see feed()
        QTest::addColumn<QStringList>("hovers"); // one per segment, oldest first
        QTest::newRow("repeats make one segment")
            << QStringList{u"BUY"_s, u"BUY"_s, u"BUY"_s}
            << QStringList{spanText(1, -1, u"BUY \u00B7 R1"_s)};
        QTest::newRow("a change a segment")
            << QStringList{u"BUY"_s, u"SELL"_s, u"sell"_s, u"HOLD"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 3, u"SELL \u00B7 R1"_s),
                           spanText(3, 4, u"sell \u00B7 R1"_s),
                           spanText(4, -1, u"HOLD \u00B7 R1"_s)};
        // What a trader saw as one long BUY.
        QTest::newRow("a silence between two BUYs")
            << QStringList{u"BUY"_s, u"silent"_s, u"BUY"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 3, kSilent),
                           spanText(3, -1, u"BUY \u00B7 R1"_s)};
        QTest::newRow("an upload unanswered")
            << QStringList{u"BUY"_s, u"-"_s, u"-"_s, u"SELL"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 4, kUnanswered),
                           spanText(4, -1, u"SELL \u00B7 R1"_s)};
        QTest::newRow("refused uploads")
            << QStringList{u"BUY"_s, u"404"_s, u"404"_s, u"BUY"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 4, kRefused),
                           spanText(4, -1, u"BUY \u00B7 R1"_s)};
        // The chart back is not yet a signal: the spell lasts until a frame is answered.
        QTest::newRow("nothing sent while minimised")
            << QStringList{u"BUY"_s, u"minimised"_s, u"restored"_s, u"SELL"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 4, kMinimised),
                           spanText(4, -1, u"SELL \u00B7 R1"_s)};
        QTest::newRow("another reason within the spell")
            << QStringList{u"BUY"_s, u"minimised"_s, u"closed"_s, u"restored"_s, u"BUY"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 3, kMinimised),
                           spanText(3, 5, kClosed), spanText(5, -1, u"BUY \u00B7 R1"_s)};
        QTest::newRow("one outage after another")
            << QStringList{u"BUY"_s,       u"404"_s,      u"silent"_s,
                           u"minimised"_s, u"restored"_s, u"SELL"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 3, kRefused),
                           spanText(3, 4, kSilent), spanText(4, 6, kMinimised),
                           spanText(6, -1, u"SELL \u00B7 R1"_s)};
        // A frame that waited for its answer through the silence ends it when the answer came.
        QTest::newRow("an answer late through a silence")
            << QStringList{u"BUY"_s, u"silent"_s, u"late SELL"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 3, kSilent),
                           spanText(3, -1, u"SELL \u00B7 R1"_s)};
        // An answer to a frame sent before the chart went away is no signal while nothing is sent.
        QTest::newRow("a late answer while nothing is sent")
            << QStringList{u"BUY"_s, u"minimised"_s, u"late SELL"_s, u"restored"_s, u"BUY"_s}
            << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s), spanText(2, 5, kMinimised),
                           spanText(5, -1, u"BUY \u00B7 R1"_s)};
        QTest::newRow("stopped") << QStringList{u"BUY"_s, u"silent"_s, u"stop"_s}
                                 << QStringList{spanText(1, 2, u"BUY \u00B7 R1"_s),
                                                spanText(2, 3, kSilent)};
    }

    void segmentsAndTheirHoverTexts() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, hovers);
        SignalTimeline timeline;
        feed(timeline, script);
        TimelineStrip strip(timeline, [] { return kStart + 60 * kMinute; });
        strip.resize(kStripWidth, strip.sizeHint().height());
        QCOMPARE(hoverTexts(strip, timeline), hovers);
        const QList<SignalTimeline::Segment> kept = timeline.segments();
        for (qsizetype i = 0; i + 1 < kept.size(); ++i)
            QCOMPARE(kept[i].endMs, kept[i + 1].startMs);
        QCOMPARE(kept.last().endMs == 0, script.last() != u"stop"_s);
        QCOMPARE(strip.toolTipAt(5), QString()); // before the first frame
    }

    // Only the last hour is kept and drawn; a shorter run is drawn from its Start.
    void theSpanIsTheLastHour() {
        SignalTimeline timeline;
        timeline.begin(kStart);
        QCOMPARE(timeline.spanStartMs(kStart + 10 * kMinute), kStart);
        timeline.add(answered(kStart + kMinute, u"BUY"_s), kStart + kMinute);
        timeline.add(answered(kStart + 2 * kMinute, u"SELL"_s), kStart + 2 * kMinute);
        timeline.noteState(RunState::NoReply, kSilent, kStart + 3 * kMinute, kStart + 3 * kMinute);
        timeline.add(answered(kStart + 5 * kMinute, u"SELL"_s), kStart + 5 * kMinute);
        timeline.add(answered(kStart + 90 * kMinute, u"HOLD"_s), kStart + 90 * kMinute);
        QCOMPARE(timeline.spanStartMs(kStart + 90 * kMinute), kStart + 30 * kMinute);
        // BUY and the silence ended more than an hour ago: gone; the SELL after reached into it.
        QStringList words;
        for (const SignalTimeline::Segment& segment : timeline.segments())
            words << (segment.isOutage() ? u"outage"_s : segment.word);
        QCOMPARE(words, (QStringList{u"SELL"_s, u"HOLD"_s}));
    }

    // Words in the colour guide's colours; every outage dark (taller than a word, a pattern over
    // it) and each kind its own pattern, so none reads as a word or as another kind; the narrowest
    // still a few pixels wide, and found by hovering beside it.
    void outagesAreDrawnApart() {
        SignalTimeline timeline;
        feed(timeline, {u"BUY"_s, u"silent"_s, u"SELL"_s, u"404"_s, u"HOLD"_s, u"minimised"_s,
                        u"restored"_s, u"BUY"_s});
        // One unanswered upload, a second long, between two BUYs.
        const qint64 t = kStart + 30 * kMinute;
        timeline.noteState(RunState::NoReply, kUnanswered, t, t);
        timeline.add(answered(t + 1000, u"BUY"_s), t + 1000);
        timeline.noteState(RunState::Running, QString(), t + 1000, t + 1000);
        TimelineStrip strip(timeline, [] { return kStart + 60 * kMinute; });
        strip.resize(kStripWidth, strip.sizeHint().height());
        const QImage drawn = ui_driver::rendered(&strip);
        const int middle = drawn.height() / 2;
        QCOMPARE(drawn.pixelColor(15, middle), panel_style::green());
        QCOMPARE(drawn.pixelColor(35, middle), panel_style::red());
        QCOMPARE(drawn.pixelColor(55, middle), panel_style::gray());
        // A tile of each outage (minutes 2, 4 and 6-7), and the words do not reach the top row.
        const auto tile = [&](int x) { return drawn.copy(x, 0, 8, drawn.height()); };
        const QList<QImage> tiles{tile(21), tile(41), tile(64)};
        for (const QImage& outage : tiles) {
            QSet<QRgb> colours;
            for (int y = 0; y < outage.height(); ++y) {
                for (int x = 0; x < outage.width(); ++x)
                    colours.insert(outage.pixel(x, y) & 0xffffff);
            }
            QVERIFY(colours.contains(TimelineStrip::outageColour().rgb() & 0xffffff));
            for (const QColor& word :
                 {panel_style::green(), panel_style::red(), panel_style::gray()})
                QVERIFY(!colours.contains(word.rgb() & 0xffffff));
        }
        QVERIFY(tiles[0] != tiles[1] && tiles[1] != tiles[2] && tiles[0] != tiles[2]);
        QCOMPARE(drawn.pixelColor(15, 0), drawn.pixelColor(drawn.width() - 1, 0)); // background

        // The second-long outage at x = 300: drawn, and found a few pixels beside it.
        QSet<QRgb> column;
        for (int y = 0; y < drawn.height(); ++y)
            column.insert(drawn.pixel(300, y) & 0xffffff);
        QVERIFY(column.contains(TimelineStrip::outageColour().rgb() & 0xffffff));
        QVERIFY(!column.contains(panel_style::green().rgb() & 0xffffff));
        for (const int x : {297, 300, 303})
            QCOMPARE(strip.toolTipAt(x),
                     local(t) + u" \u2013 "_s + local(t + 1000) + u" \u00B7 "_s + kUnanswered);
        QCOMPARE(strip.toolTipAt(310), local(t + 1000) + u" \u2013 now \u00B7 BUY \u00B7 R1"_s);
    }

    // The tooltip shows what the window system and the server named literally.
    void hoveringShowsPlainText() {
        SignalTimeline timeline;
        feed(timeline, {u"BUY"_s, u"minimised"_s});
        TimelineStrip strip(timeline, [] { return kStart + 60 * kMinute; });
        strip.resize(kStripWidth, strip.sizeHint().height());
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        const QPoint at(300, strip.height() / 2);
        QHelpEvent help(QEvent::ToolTip, at, strip.mapToGlobal(at));
        QCoreApplication::sendEvent(&strip, &help);
        const QString expected = spanText(2, -1, kMinimised);
        QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), panel_text::plainToolTip(expected), kWaitMs);
        QVERIFY(QToolTip::text().contains(u"&lt;b&gt;EURUSD&lt;/b&gt;"_s));
        QToolTip::hideText();
    }

    // A run against the local server: a word, a refused upload, the word again, then the server
    // silent (every later answer held back): each its own segment, with the session's words for
    // what went wrong.
    void aRunDrawsItsOutages() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        const auto reply = [](int status, const QByteArray& body) {
            ScriptedReply scripted;
            scripted.status = status;
            scripted.body = body;
            return scripted;
        };
        server.enqueueReply(reply(200, R"({"signal": "BUY", "rule_name": "R1"})"));
        server.enqueueReply(reply(404, R"({"error": "no such account"})"));
        server.enqueueReply(reply(200, R"({"signal": "BUY", "rule_name": "R1"})"));
        for (int i = 0; i < 4 * CaptureService::kMaxCyclesInFlight; ++i) {
            ScriptedReply held = reply(200, R"({"signal": "SELL"})");
            held.delay = 60s;
            server.enqueueReply(held);
        }
        QImage desktop(200, 100, QImage::Format_RGB32);
        desktop.fill(Qt::darkCyan);
        const auto source = std::make_shared<FixedPictureSource>(desktop);
        CaptureSession session(source, backendScreenLister(source));
        Config& config = session.config();
        useLocalServer(config, server.baseUrl());
        config.setNoReplyAfterSec(1.0);
        config.setRegionX(10);
        config.setRegionY(10);
        config.setRegionW(80);
        config.setRegionH(50);
        session.start();
        const auto kinds = [&] {
            QList<Kind> found;
            for (const SignalTimeline::Segment& segment : session.timeline().segments())
                found << segment.kind;
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(
            kinds(), (QList<Kind>{Kind::Word, Kind::Refused, Kind::Word, Kind::NoReply}), kWaitMs);
        const QList<SignalTimeline::Segment> segments = session.timeline().segments();
        QCOMPARE(segments[0].word, u"BUY"_s);
        QCOMPARE(segments[1].problem, kRefused);
        QCOMPARE(segments[2].word, u"BUY"_s);
        QCOMPARE(segments[3].problem, kSilent);
        QCOMPARE(segments[3].startMs, session.runStateSinceMs());
        for (qsizetype i = 0; i + 1 < segments.size(); ++i)
            QCOMPARE(segments[i].endMs, segments[i + 1].startMs);
        session.stop();
        QVERIFY(session.timeline().segments().last().endMs != 0);
    }

    // With the strip and every notice it can show, the panel leaves room on a 1366 x 768 screen
    // for a desktop bar and a title bar.
    void thePanelFitsASmallLaptop() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->geometry().size(), QSize(1366, 768));
        ContentView panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(panel.height() <= 690);
        QVERIFY(panel.findChild<TimelineStrip*>()->isVisible());
        QVERIFY(panel.findChild<NoticeList*>()->isVisible());
        panel.capture().bridge(); // the panel is whole
        const QImage shot = ui_driver::rendered(&panel);
        const QString where = qEnvironmentVariable("SOVRA_PANEL_SHOT");
        if (!where.isEmpty()) // for a look by eye
            shot.save(where);
    }
};

SOVRA_TEST_MAIN(QApplication, TestTimeline)
#include "test_timeline.moc"
