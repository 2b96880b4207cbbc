// The panel's and the region picker's rules that need no widget: the signal colour, whole-number
// labels, the interval field and stepper, and the drag.
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/region_geometry.h"

#include <QApplication>
#include <QtTest>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A middle dot with a space on each side. One colour row joins two words with it, to get a text
// that begins with BUY without being that word.
const QString kDot = u" \u00B7 "_s;

} // namespace

// Each test is a pair of slots: QtTest calls the one ending in _data first to fill a table, then
// runs its partner once for each row. The pairing is by name, so both have to be renamed together.
class TestPanelRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The word as the reply named it; none after an error or before the first reply.
    void signalColour_data() {
        // QFETCH looks a column up by this name and expects this type, and each row streams its
        // values in the order the columns are added. A change here has to be made in the partner
        // slot and in the rows too.
        QTest::addColumn<QString>("word");
        QTest::addColumn<QColor>("colour");
        const QColor green = panel_style::green();
        const QColor red = panel_style::red();
        const QColor gray = panel_style::gray();
        QTest::newRow("BUY") << u"BUY"_s << green;
        QTest::newRow("SELL") << u"SELL"_s << red;
        QTest::newRow("HOLD") << u"HOLD"_s << gray;
        QTest::newRow("no word") << QString() << gray;
        // The match is exact: another case, a trailing space or anything after the word gives
        // gray, the same as no word at all.
        QTest::newRow("lower-case buy") << u"buy"_s << gray;
        QTest::newRow("lower-case sell") << u"sell"_s << gray;
        QTest::newRow("BUY with trailing space") << u"BUY "_s << gray;
        QTest::newRow("a signal holding the separator") << u"BUY"_s + kDot + u"R1"_s << gray;
        QTest::newRow("an unknown word") << u"WAIT"_s << gray;
    }

    void signalColour() {
        QFETCH(QString, word);
        QFETCH(QColor, colour);
        QCOMPARE(panel_text::signalColour(word), colour);
    }

    void wholeNumberText_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // Fractions are cut towards zero, not rounded: 199.9 would round to 200, and rounding down
        // would turn -12.7 into -13.
        QTest::newRow("199.9") << 199.9 << u"199"_s;
        QTest::newRow("-12.7") << -12.7 << u"-12"_s;
        QTest::newRow("whole") << 640.0 << u"640"_s;
        QTest::newRow("zero") << 0.0 << u"0"_s;
        // Cutting -0.5 towards zero leaves a negative zero, which could print as "-0"; the sign
        // has to go.
        QTest::newRow("-0.5 has no sign") << -0.5 << u"0"_s;
        QTest::newRow("-0") << -0.0 << u"0"_s;
        QTest::newRow("no grouping") << 1234567.8 << u"1234567"_s;
        // 1e20 is above the largest signed 64-bit integer, about 9.22e18, so going through such an
        // integer would break this row and the next. A double holds 1e20 exactly, so all its
        // digits can be compared.
        QTest::newRow("beyond 64 bits") << 1e20 << u"100000000000000000000"_s;
        QTest::newRow("below 64 bits") << -1e20 << u"-100000000000000000000"_s;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << u"nan"_s;
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << u"inf"_s;
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << u"-inf"_s;
    }

    void wholeNumberText() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(panel_text::wholeNumberText(value), text);
    }

    void intervalText_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Both locales are spelled out, so the expected decimal signs do not depend on the
        // machine's settings.
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("whole") << english << 3.0 << u"3"_s;
        QTest::newRow("half") << english << 0.5 << u"0.5"_s;
        QTest::newRow("german half") << german << 2.5 << u"2,5"_s;
        // A locale's usual format would put a group separator after the 12, a comma in English and
        // a point in German; the field's text has none.
        QTest::newRow("no grouping") << english << 12345.0 << u"12345"_s;
        QTest::newRow("german no grouping") << german << 12345.5 << u"12345,5"_s;
    }

    void intervalText() {
        QFETCH(QLocale, locale);
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(panel_text::intervalText(seconds, locale), text);
        // The way back: the text just produced must read as the same number in the same locale. An
        // empty result fails too, since an empty optional never equals one that holds a value.
        QCOMPARE(panel_text::parseInterval(text, locale), std::optional<double>(seconds));
    }

    void parseInterval_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<double>("seconds");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("0.5") << english << u"0.5"_s << true << 0.5;
        QTest::newRow("30") << english << u"30"_s << true << 30.0;
        QTest::newRow("spaces around") << english << u" 4.5 "_s << true << 4.5;
        QTest::newRow("german 0,5") << german << u"0,5"_s << true << 0.5;
        // In German the point groups thousands and the comma marks decimals, so this text is
        // refused instead of being read as 0.5 or 5.
        QTest::newRow("german reads no point") << german << u"0.5"_s << false << 0.0;
        QTest::newRow("empty") << english << QString() << false << 0.0;
        QTest::newRow("letters") << english << u"abc"_s << false << 0.0;
        QTest::newRow("trailing letters") << english << u"3s"_s << false << 0.0;
        // These words name values a double can hold, yet as an interval they are refused like
        // other letters.
        QTest::newRow("inf") << english << u"inf"_s << false << 0.0;
        QTest::newRow("nan") << english << u"nan"_s << false << 0.0;
    }

    void parseInterval() {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QFETCH(bool, parses);
        QFETCH(double, seconds);
        const std::optional<double> parsed = panel_text::parseInterval(text, locale);
        QCOMPARE(parsed.has_value(), parses);
        // A mismatch in the check above returns from the slot, so here the optional is known to
        // hold a value. The 0.0 in the refused rows only fills the column.
        if (parses)
            QCOMPARE(*parsed, seconds);
    }

    void steppedInterval_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("result");
        // One step is 0.5 and the result is kept within 1 to 10.
        QTest::newRow("3 up") << 3.0 << 1 << 3.5;
        QTest::newRow("3 down") << 3.0 << -1 << 2.5;
        QTest::newRow("9.5 up") << 9.5 << 1 << 10.0;
        QTest::newRow("10 up stays") << 10.0 << 1 << 10.0;
        QTest::newRow("1.5 down") << 1.5 << -1 << 1.0;
        QTest::newRow("1 down stays") << 1.0 << -1 << 1.0;
        // A typed value may lie outside the stepper's range; one step brings it to the nearest
        // end: 30 - 0.5 = 29.5, which is held to 10.
        QTest::newRow("typed 30 down") << 30.0 << -1 << 10.0;
        QTest::newRow("typed 0.5 up") << 0.5 << 1 << 1.0;
        // The step is added to the value as typed, with no snapping to halves: 2.3 + 0.5 = 2.8,
        // not 2.5 or 3.
        QTest::newRow("typed 2.3 up") << 2.3 << 1 << 2.8;
    }

    void steppedInterval() {
        QFETCH(double, seconds);
        QFETCH(int, steps);
        QFETCH(double, result);
        QCOMPARE(panel_text::steppedInterval(seconds, steps), result);
    }

    // Where a chart's word went, as the line beside it says: the terminals' folders first (a Wine
    // prefix by its own name), each folder once, long ones cut in the middle.
    void writtenLine_data() {
        QTest::addColumn<QList<QByteArray>>("files");
        QTest::addColumn<QString>("line");
        const QByteArray own = "/home/t/.local/share/sovra/";
        const QByteArray wine = "/home/t/.wine/drive_c/users/t/AppData/Roaming/MetaQuotes/"
                                "Terminal/Common/Files/";
        QTest::newRow("nothing written") << QList<QByteArray>{} << QString();
        QTest::newRow("the own folder alone")
            << QList<QByteArray>{own + "sovra_signal_EURUSD_H1.txt"}
            << u"Written to ~/.local/share/sovra at 14:03:05"_s;
        // Four files but two folders: "1 more" counts folders. The Wine folder is named although
        // the own folder comes first in the list, and its path is cut before drive_c.
        QTest::newRow("the first chart's two files in each of two folders")
            << QList<QByteArray>{own + "sovra_signal.txt", own + "sovra_signal_CHART.txt",
                                 wine + "sovra_signal.txt", wine + "sovra_signal_CHART.txt"}
            << u"Written to ~/.wine and 1 more at 14:03:05"_s;
        QTest::newRow("a long own folder")
            << QList<QByteArray>{"/home/t/Library/Application Support/MetaQuotes/Terminal/Common/"
                                 "Files/sovra_signal.txt"}
            << u"Written to ~/Library/\u2026/Files at 14:03:05"_s;
        // Three folders, one named and two counted. Outside the home the path keeps its full
        // start, with no ~.
        QTest::newRow("a terminal outside the home")
            << QList<QByteArray>{own + "s.txt", "/opt/mt5/drive_c/Files/s.txt", "/srv/other/s.txt"}
            << u"Written to /opt/mt5 and 2 more at 14:03:05"_s;
    }

    void writtenLine() {
        QFETCH(QList<QByteArray>, files);
        QFETCH(QString, line);
        // Time and home folder are passed in, so the line does not depend on the clock or the
        // account. Only the time of day shows, with zeros kept: 14:03:05.
        const QDateTime at(QDate(2026, 12, 31), QTime(14, 3, 5));
        QCOMPARE(panel_text::writtenLine(files, at, "/home/t"), line);
    }

    void drag_data() {
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QPointF>("current");
        QTest::addColumn<bool>("isDrag");
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QRectF>("covered");
        QTest::newRow("down-right") << QPointF(100, 50) << QPointF(400, 250) << true
                                    << QRectF(100, 50, 300, 200) << QRectF(100, 50, 300, 200);
        // The region starts at the press and keeps the direction as signs: 100 - 400 = -300 and 50
        // - 250 = -200. The covered area is the same rectangle from its top left corner, with
        // positive sides.
        QTest::newRow("up-left") << QPointF(400, 250) << QPointF(100, 50) << true
                                 << QRectF(400, 250, -300, -200) << QRectF(100, 50, 300, 200);
        QTest::newRow("up-right") << QPointF(100, 250) << QPointF(400, 50) << true
                                  << QRectF(100, 250, 300, -200) << QRectF(100, 50, 300, 200);
        // A drag along one axis counts although its area is empty: the length moved decides, not
        // the size of the rectangle.
        QTest::newRow("straight right") << QPointF(100, 50) << QPointF(400, 50) << true
                                        << QRectF(100, 50, 300, 0) << QRectF(100, 50, 300, 0);
        QTest::newRow("straight down") << QPointF(100, 50) << QPointF(100, 250) << true
                                       << QRectF(100, 50, 0, 200) << QRectF(100, 50, 0, 200);
        QTest::newRow("fractions")
            << QPointF(10.5, 20.25) << QPointF(111, 33) << true << QRectF(10.5, 20.25, 100.5, 12.75)
            << QRectF(10.5, 20.25, 100.5, 12.75);
        // The limit is the straight distance and includes 10 itself: 6 and 8 give the root of 36 +
        // 64, exactly 10.
        QTest::newRow("exactly 10") << QPointF(100, 50) << QPointF(106, 58) << true
                                    << QRectF(100, 50, 6, 8) << QRectF(100, 50, 6, 8);
        // The root of 49 + 49 is about 9.9, so this is no drag, though the two moves add up to 14.
        // The region is still worked out.
        QTest::newRow("just under 10") << QPointF(100, 50) << QPointF(107, 57) << false
                                       << QRectF(100, 50, 7, 7) << QRectF(100, 50, 7, 7);
        QTest::newRow("no move") << QPointF(100, 50) << QPointF(100, 50) << false
                                 << QRectF(100, 50, 0, 0) << QRectF(100, 50, 0, 0);
    }

    void drag() {
        QFETCH(QPointF, press);
        QFETCH(QPointF, current);
        QFETCH(bool, isDrag);
        QFETCH(QRectF, region);
        QFETCH(QRectF, covered);
        QCOMPARE(region_geometry::isDrag(press, current), isDrag);
        const QRectF dragged = region_geometry::draggedRegion(press, current);
        // Compared field by field: QRectF's == would let a flipped sign pass as the same area.
        QCOMPARE(dragged.x(), region.x());
        QCOMPARE(dragged.y(), region.y());
        QCOMPARE(dragged.width(), region.width());
        QCOMPARE(dragged.height(), region.height());
        // Takes the signed region from above, not the two points, so this also checks that the two
        // functions fit together.
        const QRectF area = region_geometry::coveredArea(dragged);
        QCOMPARE(area.x(), covered.x());
        QCOMPARE(area.y(), covered.y());
        QCOMPARE(area.width(), covered.width());
        QCOMPARE(area.height(), covered.height());
    }
};

SOVRA_TEST_MAIN(QApplication, TestPanelRules)
#include "test_panel_rules.moc"
