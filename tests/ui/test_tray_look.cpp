// The tray icon's rules that need no tray: the swatch for the run and its word, how it is
// painted, and the tooltip's lines.
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/panel_style.h"
#include "ui/tray_look.h"

#include <QGuiApplication>
#include <QtTest>

using namespace Qt::StringLiterals;
using RunState = CaptureSession::RunState;

class TestTrayLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void swatchFor_data() {
        QTest::addColumn<RunState>("state");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("filled");
        const QColor green = panel_style::green();
        const QColor red = panel_style::red();
        const QColor gray = panel_style::gray();
        const QColor orange = panel_style::warning();
        QTest::newRow("BUY") << RunState::Running << u"BUY"_s << green << true;
        QTest::newRow("SELL") << RunState::Running << u"SELL"_s << red << true;
        QTest::newRow("HOLD") << RunState::Running << u"HOLD"_s << gray << true;
        QTest::newRow("no word yet") << RunState::Running << QString() << gray << true;
        QTest::newRow("lower-case buy") << RunState::Running << u"buy"_s << gray << true;
        // A word that is no longer being confirmed is not shown as if it were.
        QTest::newRow("server silent after BUY") << RunState::NoReply << u"BUY"_s << orange << true;
        QTest::newRow("capture failing after SELL")
            << RunState::CaptureFailed << u"SELL"_s << orange << true;
        QTest::newRow("stopped after BUY") << RunState::Stopped << u"BUY"_s << gray << false;
        QTest::newRow("stopped") << RunState::Stopped << QString() << gray << false;
    }

    void swatchFor() {
        QFETCH(RunState, state);
        QFETCH(QString, word);
        QFETCH(QColor, colour);
        QFETCH(bool, filled);
        QCOMPARE(tray_look::swatchFor(state, word), (tray_look::Swatch{colour, filled}));
    }

    void swatchImage_data() {
        QTest::addColumn<int>("side");
        QTest::addColumn<bool>("filled");
        for (const int side : {16, 22, 64}) {
            QTest::addRow("filled %d", side) << side << true;
            QTest::addRow("outline %d", side) << side << false;
        }
    }

    // Filled: the colour itself at the centre, a darker rim around it; outline: only the ring, in
    // the colour, with the tray showing through the middle. The corners are always the tray's.
    void swatchImage() {
        QFETCH(int, side);
        QFETCH(bool, filled);
        const QColor colour = panel_style::green();
        const QImage image = tray_look::swatchImage({colour, filled}, side);
        QCOMPARE(image.size(), QSize(side, side));
        const QColor centre = image.pixelColor(side / 2, side / 2);
        if (filled)
            QCOMPARE(centre, colour);
        else
            QCOMPARE(centre.alpha(), 0);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(side - 1, side - 1).alpha(), 0);
        // On the ring, half way up its left side.
        int ring = 0;
        while (ring < side / 2 && image.pixelColor(ring, side / 2).alpha() < 255)
            ++ring;
        QVERIFY2(ring < side / 2, "no opaque ring");
        const QColor edge = image.pixelColor(ring, side / 2);
        if (filled)
            QVERIFY2(edge.lightness() < colour.lightness(), qPrintable(edge.name()));
        else
            QCOMPARE(edge, colour);
    }

    void toolTipText_data() {
        QTest::addColumn<RunState>("state");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QDateTime>("lastReply");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("text");
        const QDateTime at1403(QDate(2024, 5, 6), QTime(14, 3, 7));
        const QDateTime yesterday(QDate(2024, 5, 5), QTime(23, 59, 58));
        QTest::newRow("running") << RunState::Running << u"BUY"_s << u"EMA cross"_s << at1403
                                 << QString() << QString()
                                 << u"SOVRA Capture: BUY\nLast reply 14:03:07\nRule: EMA cross"_s;
        QTest::newRow("no rule") << RunState::Running << u"SELL"_s << QString() << at1403
                                 << QString() << QString()
                                 << u"SOVRA Capture: SELL\nLast reply 14:03:07"_s;
        QTest::newRow("just started")
            << RunState::Running << QString() << QString() << QDateTime() << QString() << QString()
            << u"SOVRA Capture: no signal\nNo reply yet"_s;
        QTest::newRow("a reply from yesterday")
            << RunState::NoReply << u"HOLD"_s << u"R2"_s << yesterday
            << u"No reply from the server for 30 s"_s << QString()
            << u"SOVRA Capture: HOLD\nLast reply 2024-05-05 23:59:58\nRule: R2\n"
               u"No reply from the server for 30 s"_s;
        QTest::newRow("capture failing")
            << RunState::CaptureFailed << u"BUY"_s << QString() << at1403
            << u"The chart window is minimised."_s << QString()
            << u"SOVRA Capture: BUY\nLast reply 14:03:07\nThe chart window is minimised."_s;
        QTest::newRow("stopped") << RunState::Stopped << u"BUY"_s << QString() << at1403
                                 << QString() << QString()
                                 << u"SOVRA Capture: BUY\nLast reply 14:03:07\nStopped"_s;
        QTest::newRow("stopped, cannot start")
            << RunState::Stopped << QString() << QString() << QDateTime() << QString()
            << u"Not started: the API key is missing."_s
            << u"SOVRA Capture: no signal\nNo reply yet\nNot started: the API key is missing."_s;
    }

    void toolTipText() {
        QFETCH(RunState, state);
        QFETCH(QString, word);
        QFETCH(QString, rule);
        QFETCH(QDateTime, lastReply);
        QFETCH(QString, problem);
        QFETCH(QString, missing);
        QFETCH(QString, text);
        const QDateTime now(QDate(2024, 5, 6), QTime(14, 5, 0));
        QCOMPARE(tray_look::toolTipText({state, word, rule, lastReply, problem, missing}, now),
                 text);
    }
};

SOVRA_TEST_MAIN(QGuiApplication, TestTrayLook)
#include "test_tray_look.moc"
