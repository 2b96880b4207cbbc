// The strip of the last hour under the latest signal, on Qt's offscreen platform with the screen of
// a small laptop (laptop_screen.json): what the timeline keeps of the run's answered frames, what
// hovering the strip tells, and that the panel with its strip and every notice fits such a screen.
#include "capture/capture_service.h"
#include "capture/signal_timeline.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/notice_list.h"
#include "ui/panel_style.h"
#include "ui/timeline_strip.h"
#include "ui_driver.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kStart = 1798725600000; // 2026-12-31 14:00 UTC

AnsweredFrame answered(qint64 atMs, const QString& word, qint64 status = 200,
                       const QString& rule = u"R1"_s) {
    AnsweredFrame frame;
    frame.sentUtcMs = atMs;
    frame.reply.replied = status != 0;
    frame.reply.status = status;
    frame.reply.signal = status != 0 ? word : QString();
    frame.reply.rule = rule;
    frame.reply.text = status != 0 ? word : u"Error: Connection refused"_s;
    return frame;
}

QStringList wordsOf(const SignalTimeline& timeline) {
    QStringList words;
    for (const SignalTimeline::Segment& segment : timeline.segments())
        words << segment.word;
    return words;
}

} // namespace

class TestTimeline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void segmentsFollowTheWords_data() {
        QTest::addColumn<QStringList>("replies"); // one a minute; "-" no reply, "!" a 500
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<int>("failures");
        QTest::newRow("repeats make one segment")
            << QStringList{u"BUY"_s, u"BUY"_s, u"BUY"_s} << QStringList{u"BUY"_s} << 0;
        QTest::newRow("a change a segment")
            << QStringList{u"BUY"_s, u"SELL"_s, u"SELL"_s, u"HOLD"_s, u"BUY"_s}
            << QStringList{u"BUY"_s, u"SELL"_s, u"HOLD"_s, u"BUY"_s} << 0;
        // An upload without a reply is a mark and the word before it goes on; a 500 is a mark
        // too, and its reply names a word as any other does.
        QTest::newRow("failures between")
            << QStringList{u"BUY"_s, u"-"_s, u"BUY"_s, u"!"_s, u"SELL"_s}
            << QStringList{u"BUY"_s, u"HOLD"_s, u"SELL"_s} << 2;
        QTest::newRow("as received")
            << QStringList{u"sell"_s, u"SELL"_s} << QStringList{u"sell"_s, u"SELL"_s} << 0;
    }

    void segmentsFollowTheWords() {
        QFETCH(QStringList, replies);
        QFETCH(QStringList, segments);
        QFETCH(int, failures);
        SignalTimeline timeline;
        timeline.begin(kStart);
        qint64 at = kStart;
        for (const QString& reply : replies) {
            at += kMinute;
            if (reply == u"-"_s)
                timeline.add(answered(at, QString(), 0));
            else if (reply == u"!"_s)
                timeline.add(answered(at, u"HOLD"_s, 500));
            else
                timeline.add(answered(at, reply));
        }
        QCOMPARE(wordsOf(timeline), segments);
        QCOMPARE(timeline.failures().size(), failures);
        const QList<SignalTimeline::Segment> kept = timeline.segments();
        for (qsizetype i = 0; i + 1 < kept.size(); ++i)
            QCOMPARE(kept[i].endMs, kept[i + 1].startMs);
        QCOMPARE(kept.last().endMs, 0);
    }

    // Only the last hour is kept and drawn; a shorter run is drawn from its Start.
    void theSpanIsTheLastHour() {
        SignalTimeline timeline;
        timeline.begin(kStart);
        QCOMPARE(timeline.spanStartMs(kStart + 10 * kMinute), kStart);
        timeline.add(answered(kStart + kMinute, u"BUY"_s));
        timeline.add(answered(kStart + 2 * kMinute, u"SELL"_s));
        timeline.add(answered(kStart + 3 * kMinute, QString(), 0));
        timeline.add(answered(kStart + 90 * kMinute, u"HOLD"_s));
        QCOMPARE(timeline.spanStartMs(kStart + 90 * kMinute), kStart + 30 * kMinute);
        // BUY ended 88 minutes ago and the failure is as old: gone; SELL reached into the hour.
        QCOMPARE(wordsOf(timeline), (QStringList{u"SELL"_s, u"HOLD"_s}));
        QCOMPARE(timeline.failures().size(), 0);
    }

    // Hovering names the time, the word and the rule, or what failed at a mark.
    void hoveringTellsWhatIsThere() {
        SignalTimeline timeline;
        timeline.begin(kStart);
        timeline.add(answered(kStart, u"BUY"_s, 200, u"trend"_s));
        timeline.add(answered(kStart + 30 * kMinute, QString(), 0));
        timeline.add(answered(kStart + 45 * kMinute, u"SELL"_s, 200, u"reversal"_s));
        TimelineStrip strip(timeline, [] { return kStart + 60 * kMinute; });
        strip.resize(600, strip.sizeHint().height());
        const auto local = [](qint64 ms) {
            return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(u"HH:mm:ss"_s);
        };
        QCOMPARE(strip.toolTipAt(100), local(kStart) + u" \u2013 "_s +
                                           local(kStart + 45 * kMinute) +
                                           u" \u00B7 BUY \u00B7 trend"_s);
        QCOMPARE(strip.toolTipAt(300),
                 local(kStart + 30 * kMinute) + u" \u00B7 Error: Connection refused"_s);
        QCOMPARE(strip.toolTipAt(500),
                 local(kStart + 45 * kMinute) + u" \u2013 now \u00B7 SELL \u00B7 reversal"_s);
        // Painted in the colour guide's colours.
        const QImage drawn = ui_driver::rendered(&strip);
        QCOMPARE(drawn.pixelColor(100, drawn.height() / 2), panel_style::green());
        QCOMPARE(drawn.pixelColor(500, drawn.height() / 2), panel_style::red());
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
