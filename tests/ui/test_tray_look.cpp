// The tray icon's rules that need no tray: the mark for the run and its word, how it is painted,
// and the tooltip's lines.
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/panel_style.h"
#include "ui/tray_look.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTextDocument>
#include <QtTest>

using namespace Qt::StringLiterals;
using RunState = CaptureSession::RunState;
using Shape = tray_look::Shape;

namespace {

// Checks each function of tray_look by calling it with hand-written input and comparing the result
// with a hand-written expectation. Run state and word go through markFor, or a list of states
// through markForCharts, to a Mark of shape, colour and count, which markImage then paints; the
// remaining functions turn the same facts into tooltip and menu text. QtTest calls a test once per
// row of the function that shares its name and ends in _data, so a new case is normally a new row.
// Nothing is shared between the tests, and the current time is passed in as an argument.
const std::pair<const char*, Shape> kShapes[] = {
    {"up", Shape::Up},       {"down", Shape::Down},
    {"bar", Shape::Bar},     {"dot", Shape::Dot},
    {"fault", Shape::Fault}, {"ring", Shape::Ring},
    {"count", Shape::Count}, {"count fault", Shape::CountFault}};

} // namespace

class TestTrayLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The state is decided before the word: the word picks the shape only while the state is
    // Running. In the other four states it is ignored, which is why the rows below pair them with
    // words that would otherwise give an arrow or a bar.
    void markFor_data() {
        QTest::addColumn<RunState>("state");
        QTest::addColumn<QString>("word");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<QColor>("colour");
        const QColor green = panel_style::green();
        const QColor red = panel_style::red();
        const QColor gray = panel_style::gray();
        const QColor orange = panel_style::warning();
        QTest::newRow("BUY") << RunState::Running << u"BUY"_s << Shape::Up << green;
        QTest::newRow("SELL") << RunState::Running << u"SELL"_s << Shape::Down << red;
        QTest::newRow("HOLD") << RunState::Running << u"HOLD"_s << Shape::Bar << gray;
        // A null word is the normal case between the start and the first reply, so it gets a gray
        // mark of its own and not the fault.
        QTest::newRow("no word yet") << RunState::Running << QString() << Shape::Dot << gray;
        // The match is case-sensitive: "buy" is treated like a missing word and gives the dot, not
        // the green arrow.
        QTest::newRow("lower-case buy") << RunState::Running << u"buy"_s << Shape::Dot << gray;
        // A word that is no longer being confirmed is not shown as if it were.
        QTest::newRow("server silent after BUY")
            << RunState::NoReply << u"BUY"_s << Shape::Fault << orange;
        // The three failing states share one shape and one colour, so a row for each makes sure
        // none of them falls through to the mark of its word.
        QTest::newRow("capture failing after SELL")
            << RunState::CaptureFailed << u"SELL"_s << Shape::Fault << orange;
        QTest::newRow("refused after HOLD")
            << RunState::Refused << u"HOLD"_s << Shape::Fault << orange;
        // Stopped gives the same ring with a word left over from the last run as with none at all.
        QTest::newRow("stopped after BUY") << RunState::Stopped << u"BUY"_s << Shape::Ring << gray;
        QTest::newRow("stopped") << RunState::Stopped << QString() << Shape::Ring << gray;
    }

    void markFor() {
        QFETCH(RunState, state);
        QFETCH(QString, word);
        QFETCH(Shape, shape);
        QFETCH(QColor, colour);
        // The expected Mark leaves out the third value, the count, which keeps its default here;
        // only markForCharts has an expectation for it.
        QCOMPARE(tray_look::markFor(state, word), (tray_look::Mark{shape, colour}));
    }

    // The count is the number of Running charts. All running gives Count, all stopped gives Ring,
    // and every other mixture gives CountFault with the number still live: Running, NoReply,
    // Running is an orange 2.
    void markForCharts_data() {
        QTest::addColumn<QList<RunState>>("states");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("count");
        const QColor blue = panel_style::accent();
        const QColor orange = panel_style::warning();
        const QColor gray = panel_style::gray();
        QTest::newRow("three live")
            << QList<RunState>{RunState::Running, RunState::Running, RunState::Running}
            << Shape::Count << blue << 3;
        QTest::newRow("one silent")
            << QList<RunState>{RunState::Running, RunState::NoReply, RunState::Running}
            << Shape::CountFault << orange << 2;
        // A stopped chart is no failure by itself, but next to running ones it makes the mark a
        // fault, just as a silent one does.
        QTest::newRow("one stopped while the others run")
            << QList<RunState>{RunState::Running, RunState::Running, RunState::Stopped}
            << Shape::CountFault << orange << 2;
        // No live chart is not enough for the ring: these three have failed and were not stopped,
        // so the mark stays a fault and shows 0.
        QTest::newRow("none live")
            << QList<RunState>{RunState::Refused, RunState::CaptureFailed, RunState::NoReply}
            << Shape::CountFault << orange << 0;
        QTest::newRow("all stopped")
            << QList<RunState>{RunState::Stopped, RunState::Stopped, RunState::Stopped}
            << Shape::Ring << gray << 0;
        // Two digits have to come through as they are, so the count is expected to be 16 and not
        // capped at 9.
        QList<RunState> sixteen(16, RunState::Running);
        QTest::newRow("sixteen live") << sixteen << Shape::Count << blue << 16;
        // The row above already holds its own copy of the list, so changing one entry here affects
        // only the next row: 16 charts less one silent leaves 15.
        sixteen[3] = RunState::NoReply;
        QTest::newRow("fifteen of sixteen") << sixteen << Shape::CountFault << orange << 15;
    }

    // With several charts the mark counts the live ones, and says a fault as soon as one is not.
    void markForCharts() {
        QFETCH(QList<RunState>, states);
        QFETCH(Shape, shape);
        QFETCH(QColor, colour);
        QFETCH(int, count);
        QCOMPARE(tray_look::markForCharts(states), (tray_look::Mark{shape, colour, count}));
    }

    // Three sizes by eight shapes make 24 rows. addRow formats its tag, such as "up 16" or "count
    // fault 64", so a failure names both the shape and the size.
    void markImage_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<Shape>("shape");
        for (const int side : {16, 22, 64}) {
            for (const auto& [name, shape] : kShapes)
                QTest::addRow("%s %d", name, side) << side << shape;
        }
    }

    // The colour fills the middle, with a darker rim around it (white for the fault's
    // exclamation mark); the outline leaves the middle to the tray. The corners are the tray's.
    void markImage() {
        QFETCH(int, side);
        QFETCH(Shape, shape);
        const QColor colour = panel_style::green();
        const QImage image = tray_look::markImage({shape, colour, 1}, side);
        QCOMPARE(image.size(), QSize(side, side));
        // The count's "1" leaves the middle to the colour; elsewhere the digit is white.
        const QColor centre =
            image.pixelColor(shape == Shape::Count ? side / 4 : side / 2, side / 2);
        // At side 16 the pixel read is (8, 8), but (4, 8) for Count, a quarter of the way in and
        // clear of the digit. CountFault is read at the centre like the plain shapes and must show
        // the colour there.
        if (shape == Shape::Ring)
            QCOMPARE(centre.alpha(), 0);
        else if (shape == Shape::Fault)
            QCOMPARE(centre, QColor(Qt::white));
        else
            QCOMPARE(centre, colour);
        // Full transparency is required in the corners, so even a faint trace of the shape's edge
        // fails. The last valid index is side - 1, hence the second corner.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(side - 1, side - 1).alpha(), 0);
        // From the left edge to the middle, half way down (the bar's middle row): the rim, or
        // the ring in the colour itself.
        bool rimFound = false;
        // The scan stops at the first pixel that qualifies and never reaches the centre column: at
        // side 16 it looks at x from 0 to 7.
        for (int x = 0; x < side / 2 && !rimFound; ++x) {
            const QColor pixel = image.pixelColor(x, side / 2);
            // Pixels less than half opaque are passed over, as a smoothed edge has faint ones that
            // say little about the rim's colour. rgb() leaves the alpha out, so a ring pixel that
            // is not fully opaque still matches; for the other shapes anything darker than the
            // fill counts as rim.
            rimFound = pixel.alpha() >= 128 &&
                       (shape == Shape::Ring ? pixel.rgb() == colour.rgb()
                                             : pixel.lightness() < colour.lightness());
        }
        QVERIFY(rimFound);
    }

    // The marks are partly transparent, so what is seen depends on the panel behind them. Shapes
    // that stand apart on a light panel could merge on a dark one, so all pairs are compared on
    // both.
    void marksDifferWithoutColour_data() {
        QTest::addColumn<QColor>("panel");
        QTest::newRow("light panel") << QColor(0xf0, 0xf0, 0xf0);
        QTest::newRow("dark panel") << QColor(0x30, 0x30, 0x30);
    }

    // What each state shows, at the 16 pixels of a small panel and in shades of grey only, as a
    // colour-blind eye or a monochrome theme sees it: no two of them alike.
    void marksDifferWithoutColour() {
        QFETCH(QColor, panel);
        // The order matters: entries 4, 5 and 6 are the three faults and are looked up by index
        // further down. Add new entries after them, or change those indexes too.
        const QList<std::pair<const char*, tray_look::Mark>> marks{
            {"BUY", tray_look::markFor(RunState::Running, u"BUY"_s)},
            {"SELL", tray_look::markFor(RunState::Running, u"SELL"_s)},
            {"HOLD", tray_look::markFor(RunState::Running, u"HOLD"_s)},
            {"no word", tray_look::markFor(RunState::Running, QString())},
            {"no reply", tray_look::markFor(RunState::NoReply, u"BUY"_s)},
            {"refused", tray_look::markFor(RunState::Refused, u"BUY"_s)},
            {"capture failed", tray_look::markFor(RunState::CaptureFailed, u"BUY"_s)},
            {"stopped", tray_look::markFor(RunState::Stopped, u"BUY"_s)},
            // Several charts.
            {"3 live",
             tray_look::markForCharts({RunState::Running, RunState::Running, RunState::Running})},
            {"2 live", tray_look::markForCharts({RunState::Running, RunState::Running})},
            {"12 live", tray_look::markForCharts(QList<RunState>(12, RunState::Running))},
            {"2 of 3 live",
             tray_look::markForCharts({RunState::Running, RunState::NoReply, RunState::Running})},
            {"0 of 3 live", tray_look::markForCharts(
                                {RunState::NoReply, RunState::Refused, RunState::CaptureFailed})},
            {"12 of 13 live", tray_look::markForCharts([] {
                 // Thirteen charts with the first one stopped give a fault with the two-digit
                 // count 12, the partner of "12 live" that differs in shape but not in number.
                 QList<RunState> states(13, RunState::Running);
                 states[0] = RunState::Stopped;
                 return states;
             }())},
            {"all stopped", tray_look::markForCharts({RunState::Stopped, RunState::Stopped})}};
        // Paints a mark as a 16-pixel panel would show it and drops the colour. The RGB32 image
        // has no alpha, so the transparent parts of the mark take on the panel's shade before the
        // conversion to grey.
        const auto grey = [&panel](const tray_look::Mark& mark) {
            QImage onPanel(16, 16, QImage::Format_RGB32);
            onPanel.fill(panel);
            QPainter painter(&onPanel);
            painter.drawImage(0, 0, tray_look::markImage(mark, 16));
            // Painting has to be finished before the image is converted; otherwise the painter
            // would still be active on it when the function returns.
            painter.end();
            return onPanel.convertToFormat(QImage::Format_Grayscale8);
        };
        // The three faults are one mark: what holds the run up is in the tooltip.
        QCOMPARE(marks[4].second, marks[5].second);
        // Together with the comparison above this makes all three equal, so the loop below skips
        // their pairs.
        QCOMPARE(marks[4].second, marks[6].second);
        // Starting b at a + 1 compares each pair once and no mark with itself: 15 marks make 105
        // pairs.
        for (qsizetype a = 0; a < marks.size(); ++a) {
            for (qsizetype b = a + 1; b < marks.size(); ++b) {
                // Equal marks are meant to look the same, so the demand for a difference applies
                // only to marks that are not equal.
                if (marks[a].second == marks[b].second)
                    continue;
                const QImage first = grey(marks[a].second);
                const QImage second = grey(marks[b].second);
                int differing = 0; // pixels a full quarter of the scale apart
                // Each of the 256 pixels adds 1 when the comparison holds and 0 otherwise. A pixel
                // of 240 against 176 is 64 apart and counts; 240 against 177 is 63 apart and does
                // not.
                for (int y = 0; y < 16; ++y) {
                    for (int x = 0; x < 16; ++x)
                        differing +=
                            std::abs(qGray(first.pixel(x, y)) - qGray(second.pixel(x, y))) >= 64;
                }
                // Two counts of one state differ in their digits' cells, of four pixels each.
                const bool countsOnly = marks[a].second.shape == marks[b].second.shape;
                // Marks of one shape need 8 differing pixels, two such cells; marks of different
                // shapes need 12. So "3 live" against "2 live" has to reach 8, while "3 live"
                // against "2 of 3 live" has to reach 12.
                QVERIFY2(differing >= (countsOnly ? 8 : 12),
                         qPrintable(u"%1 and %2: %3 pixels differ"_s
                                        .arg(QLatin1StringView(marks[a].first),
                                             QLatin1StringView(marks[b].first))
                                        .arg(differing)));
            }
        }
    }

    // The expected text fixes the order of the lines: the word, the last reply, the rule if there
    // is one, and at the end what holds the run up.
    void toolTipText_data() {
        QTest::addColumn<RunState>("state");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QDateTime>("lastReply");
        QTest::addColumn<QString>("stateLine");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("text");
        const QDateTime at1403(QDate(2024, 5, 6), QTime(14, 3, 7));
        // Only about 14 hours before the time the test passes as now, but on the previous calendar
        // day. The expected text therefore carries the date: the day decides, not whether 24 hours
        // have passed.
        const QDateTime yesterday(QDate(2024, 5, 5), QTime(23, 59, 58));
        QTest::newRow("running") << RunState::Running << u"BUY"_s << u"EMA cross"_s << at1403
                                 << QString() << QString()
                                 << u"SOVRA Capture: BUY\nLast reply 14:03:07\nRule: EMA cross"_s;
        // An empty rule removes its whole line, so no bare "Rule:" is left behind.
        QTest::newRow("no rule") << RunState::Running << u"SELL"_s << QString() << at1403
                                 << QString() << QString()
                                 << u"SOVRA Capture: SELL\nLast reply 14:03:07"_s;
        // A null QDateTime stands for no reply so far, and an empty word reads "no signal";
        // neither line is left out.
        QTest::newRow("just started")
            << RunState::Running << QString() << QString() << QDateTime() << QString() << QString()
            << u"SOVRA Capture: no signal\nNo reply yet"_s;
        // The tooltip keeps the last word although the icon for this state no longer shows it; the
        // time of the reply and the last line tell how old it is.
        QTest::newRow("a reply from yesterday")
            << RunState::NoReply << u"HOLD"_s << u"R2"_s << yesterday
            << u"No answer from the server for 30 s"_s << QString()
            << u"SOVRA Capture: HOLD\nLast reply 2024-05-05 23:59:58\nRule: R2\n"
               u"No answer from the server for 30 s"_s;
        QTest::newRow("capture failing")
            << RunState::CaptureFailed << u"BUY"_s << QString() << at1403
            << u"Nothing sent: the chart window 'EURUSD,H1' is minimised (for 12 s)"_s << QString()
            << u"SOVRA Capture: BUY\nLast reply 14:03:07\n"
               u"Nothing sent: the chart window 'EURUSD,H1' is minimised (for 12 s)"_s;
        QTest::newRow("stopped") << RunState::Stopped << u"BUY"_s << QString() << at1403
                                 << u"Stopped at 14:04 \u2014 the terminal keeps the last word"_s
                                 << QString()
                                 << u"SOVRA Capture: BUY\nLast reply 14:03:07\n"
                                    u"Stopped at 14:04 \u2014 the terminal keeps the last word"_s;
        // With neither a state line nor anything missing, a stopped run still gets a last line,
        // the plain "Stopped".
        QTest::newRow("stopped before a start")
            << RunState::Stopped << QString() << QString() << QDateTime() << QString() << QString()
            << u"SOVRA Capture: no signal\nNo reply yet\nStopped"_s;
        // Both texts are given and only one appears: what is missing to start replaces the line
        // about the last stop.
        QTest::newRow("stopped, cannot start")
            << RunState::Stopped << QString() << QString() << QDateTime()
            << u"Stopped at 14:04 \u2014 the terminal keeps the last word"_s
            << u"Not started: the API key is missing."_s
            << u"SOVRA Capture: no signal\nNo reply yet\nNot started: the API key is missing."_s;
        // Read as plain text, as Pango markup or as rich text, a tray shows these as they are.
        QTest::newRow("markup from outside")
            << RunState::CaptureFailed << u"<i>BUY</i>"_s
            << u"<b><font size=7 color=green>BUY NOW"_s << at1403
            << u"Nothing sent: the chart window 'S&P 500 &lt;H1&gt;' is minimised (for 3 s)"_s
            << QString()
            << u"SOVRA Capture: \uFF1Ci\uFF1EBUY\uFF1C/i\uFF1E\nLast reply 14:03:07\n"
               u"Rule: \uFF1Cb\uFF1E\uFF1Cfont size=7 color=green\uFF1EBUY NOW\n"
               u"Nothing sent: the chart window 'S\uFF06P 500 \uFF06lt;H1\uFF06gt;' is minimised "
               u"(for 3 s)"_s;
    }

    void toolTipText() {
        QFETCH(RunState, state);
        QFETCH(QString, word);
        QFETCH(QString, rule);
        QFETCH(QDateTime, lastReply);
        QFETCH(QString, stateLine);
        QFETCH(QString, missing);
        QFETCH(QString, text);
        const QDateTime now(QDate(2024, 5, 6), QTime(14, 5, 0));
        // The braces fill the facts by position, and four of the six are strings, so two of them
        // swapped would still compile. Keep this order the same as that of the struct.
        const QString tip =
            tray_look::toolTipText({state, word, rule, lastReply, stateLine, missing}, now);
        QCOMPARE(tip, text);
        QVERIFY(!Qt::mightBeRichText(tip));
        // mightBeRichText looks for a tag only up to the first line break, so the rule and the
        // state line need this search of the whole text. The expected text has full-width
        // look-alikes in place of the three characters.
        for (const QChar markup : {u'<', u'>', u'&'})
            QVERIFY(!tip.contains(markup));
    }

    // Several charts: how many are live, then a line per chart with its word and either its last
    // reply or what holds it up; what is missing to start once, as all charts share it. Outside
    // text (a server's word, a window's title in a state line) reads as it is.
    void chartsToolTipText() {
        const QDateTime now(QDate(2024, 5, 6), QTime(14, 5, 0));
        const QDateTime at1403(QDate(2024, 5, 6), QTime(14, 3, 7));
        // One chart with a word, one that fails and one still waiting for its first reply. Live
        // goes by the state alone, so the waiting one counts and the heading says 2 of 3. The
        // first chart has a rule, yet the expected text does not mention it.
        QList<tray_look::ChartFacts> charts{
            {u"EURUSD_H1"_s, {RunState::Running, u"BUY"_s, u"EMA"_s, at1403, QString(), QString()}},
            {u"GBPUSD_M5"_s,
             {RunState::CaptureFailed, u"<b>SELL</b>"_s, QString(), at1403,
              u"Nothing sent for 3 s: the chart window 'S&P <H1>' is minimised"_s, QString()}},
            {u"XAUUSD"_s,
             {RunState::Running, QString(), QString(), QDateTime(), QString(), QString()}}};
        // An empty second argument adds no line, so the charts follow directly after the heading.
        QString tip = tray_look::chartsToolTipText(charts, QString(), now);
        QCOMPARE(
            tip,
            u"SOVRA Capture: 2 of 3 charts live\n"
            u"EURUSD_H1: BUY, last reply 14:03:07\n"
            u"GBPUSD_M5: \uFF1Cb\uFF1ESELL\uFF1C/b\uFF1E \u2014 Nothing sent for 3 s: the chart "
            u"window 'S\uFF06P \uFF1CH1\uFF1E' is minimised\n"
            u"XAUUSD: no signal, no reply yet"_s);
        QVERIFY(!Qt::mightBeRichText(tip));

        for (tray_look::ChartFacts& chart : charts) {
            chart.facts.state = RunState::Stopped;
            // With the old state line gone, each chart has to fall back to "Stopped".
            chart.facts.stateLine.clear();
        }
        // The reply times are still set, but a stopped chart shows why it is held up in their
        // place. The missing key comes once, between the heading and the charts.
        tip = tray_look::chartsToolTipText(charts, u"Not started: the API key is missing."_s, now);
        QCOMPARE(tip, u"SOVRA Capture: 0 of 3 charts live\n"
                      u"Not started: the API key is missing.\n"
                      u"EURUSD_H1: BUY \u2014 Stopped\n"
                      u"GBPUSD_M5: \uFF1Cb\uFF1ESELL\uFF1C/b\uFF1E \u2014 Stopped\n"
                      u"XAUUSD: no signal \u2014 Stopped"_s);
    }

    // A live chart shows only its word, and the other states add a short reason in brackets. The
    // long word keeps its first 23 characters, the space at the end included, and the ellipsis
    // makes 24.
    void chartMenuLine_data() {
        QTest::addColumn<RunState>("state");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("line");
        QTest::newRow("live") << RunState::Running << u"BUY"_s << u"EURUSD_H1: BUY"_s;
        // The menu marks a missing word with a dash, where the tooltip writes "no signal".
        QTest::newRow("no word yet") << RunState::Running << QString() << u"EURUSD_H1: \u2013"_s;
        QTest::newRow("silent") << RunState::NoReply << u"SELL"_s
                                << u"EURUSD_H1: SELL (no answer)"_s;
        QTest::newRow("nothing sent")
            << RunState::CaptureFailed << u"HOLD"_s << u"EURUSD_H1: HOLD (nothing sent)"_s;
        QTest::newRow("refused") << RunState::Refused << u"HOLD"_s
                                 << u"EURUSD_H1: HOLD (refused)"_s;
        QTest::newRow("stopped") << RunState::Stopped << u"BUY"_s << u"EURUSD_H1: BUY (stopped)"_s;
        // A server's word of any length or lines stays one short line.
        QTest::newRow("a long word")
            << RunState::Running << u"STRONG BUY ON THE NEXT CANDLE PLEASE"_s
            << u"EURUSD_H1: STRONG BUY ON THE NEXT \u2026"_s;
        // The line break and the tab each become a single space; a raw one could split the menu
        // entry or shift its text.
        QTest::newRow("lines") << RunState::Running << u"BUY\nNOW\tX"_s
                               << u"EURUSD_H1: BUY NOW X"_s;
    }

    void chartMenuLine() {
        QFETCH(RunState, state);
        QFETCH(QString, word);
        QFETCH(QString, line);
        // Rule, reply time, state line and missing text stay empty, so the expected line has to
        // come from the name, the state and the word alone.
        QCOMPARE(tray_look::chartMenuLine({u"EURUSD_H1"_s, {state, word, {}, {}, {}, {}}}), line);
    }
};

// No widget is created here, so QGuiApplication is enough. The moc include has to follow the
// class, because a Q_OBJECT class defined in a .cpp file gets its generated code from there.
SOVRA_TEST_MAIN(QGuiApplication, TestTrayLook)
#include "test_tray_look.moc"
