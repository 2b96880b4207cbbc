// The lines of --list-windows: what a user reads to pick a window and a script cuts apart by its
// spaces and quotes, so every title stays on its one line.
#include "app/window_listing.h"
#include "settings/config.h"
#include "support/test_home.h"

#include <QtTest>
#include <tuple>

using namespace Qt::StringLiterals;

namespace {

// Sets only what most rows vary. The geometry is the same in every row and appears in no expected
// line; container, hiddenAs and ownWindow keep their defaults until a test sets them on the
// result.
WindowInfo window(quint32 id, const QString& instance, const QString& className,
                  const QString& title, bool minimised = false) {
    WindowInfo info;
    info.id = id;
    info.instanceName = instance;
    info.className = className;
    info.title = title;
    info.geometry = QRect(10, 20, 300, 200);
    info.minimised = minimised;
    return info;
}

} // namespace

// Q_OBJECT in a .cpp file is why the generated .moc is included at the end; without it the class
// would not link.
class TestWindowListing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs line() once for each row added here. The column names and types must match the
    // QFETCH calls there.
    void line_data() {
        QTest::addColumn<WindowInfo>("window");
        QTest::addColumn<QString>("line");
        // Ids are padded to eight hex digits, so 0x1e00007 gains a zero and becomes 0x01e00007.
        // Two spaces part the fields.
        QTest::newRow("terminal") << window(0x1e00007, u"terminal64.exe"_s, u"terminal64.exe"_s,
                                            u"EURUSD,H1"_s)
                                  << uR"(0x01e00007  terminal64.exe  "EURUSD,H1")"_s;
        QTest::newRow("the class, not the instance")
            << window(0x400006, u"xterm"_s, u"XTerm"_s, u"bash"_s)
            << uR"(0x00400006  XTerm  "bash")"_s;
        QTest::newRow("no class: the instance")
            << window(0x400006, u"chart"_s, QString(), u"bash"_s)
            << uR"(0x00400006  chart  "bash")"_s;
        // The dash holds the place of the name, so the title stays the third field.
        QTest::newRow("neither") << window(0x400006, QString(), QString(), u"bash"_s)
                                 << uR"(0x00400006  -  "bash")"_s;
        QTest::newRow("no title") << window(0x400006, u"a"_s, u"A"_s, QString())
                                  << uR"(0x00400006  A  "")"_s;
        // The top bit is set, so an id formatted as a signed number would fail here.
        QTest::newRow("largest id")
            << window(0xffffffffu, u"a"_s, u"A"_s, u"t"_s) << uR"(0xffffffff  A  "t")"_s;
        // The backslash is doubled as well as the quotes escaped; otherwise one in the title could
        // be read as the start of an escape.
        QTest::newRow("quotes and backslashes")
            << window(0x400006, u"a"_s, u"A"_s, uR"(say "hi" \ bye)"_s)
            << u"0x00400006  A  \"say \\\"hi\\\" \\\\ bye\""_s;
        // The expected text is a raw string, so its \n is a backslash and an n. Newline and tab
        // have short forms, while a carriage return is written \x0d.
        QTest::newRow("line breaks and control characters")
            << window(0x400006, u"a"_s, u"A"_s, u"one\ntwo\tthree\r\x1b\x7f"_s)
            << uR"(0x00400006  A  "one\ntwo\tthree\x0d\x1b\x7f")"_s;
        // A terminal takes these for commands: colours, a new window title, the cursor moved.
        QTest::newRow("escape sequences")
            << window(0x400006, u"a"_s, u"A"_s, u"\x1b[31mred\x1b[0m \x1b]0;pwned\x07 \x1b[2J"_s)
            << u"0x00400006  A  \"\\x1b[31mred\\x1b[0m \\x1b]0;pwned\\x07 \\x1b[2J\""_s;
        // U+0080 and U+009F are the two ends of the C1 range. U+009B does in one character what
        // ESC [ does in two.
        QTest::newRow("C1 controls")
            << window(0x400006, u"a"_s, u"A"_s,
                      u"\u0080start \u009b31m csi \u009d0;t\u009c nel\u0085 \u009f"_s)
            << u"0x00400006  A  \"\\x80start \\x9b31m csi \\x9d0;t\\x9c nel\\x85 \\x9f\""_s;
        QTest::newRow("Unicode line breaks")
            << window(0x400006, u"a"_s, u"A"_s, u"one\u2028two\u2029three"_s)
            << u"0x00400006  A  \"one\\u2028two\\u2029three\""_s;
        // The class stands without quotes but gets the same escapes, its last backslash included.
        QTest::newRow("controls in the class")
            << window(0x400006, u"a"_s, u"term\x1b[8m\ninal\\"_s, u"t"_s)
            << u"0x00400006  term\\x1b[8m\\ninal\\\\  \"t\""_s;
        // U+00A0 comes right after the C1 range, so escaping one character too many would fail
        // here.
        QTest::newRow("not only ASCII") << window(0x400006, u"a"_s, u"A"_s, u"Ευρώ · 日本 \u00a0"_s)
                                        << u"0x00400006  A  \"Ευρώ · 日本 \u00a0\""_s;
        // The note stands outside the quotes, which a title cannot close because its own quotes
        // are escaped.
        QTest::newRow("minimised")
            << window(0x1e00007, u"terminal64.exe"_s, u"terminal64.exe"_s, u"EURUSD,H1"_s, true)
            << uR"(0x01e00007  terminal64.exe  "EURUSD,H1"  (minimised))"_s;
        WindowInfo inside =
            window(0x1e00009, u"terminal64.exe"_s, u"terminal64.exe"_s, u"EURUSD,H1"_s);
        inside.container = u"MT5 - Wine desktop"_s;
        QTest::newRow("inside a Wine desktop")
            << inside << uR"(0x01e00009  terminal64.exe  "EURUSD,H1"  in "MT5 - Wine desktop")"_s;
        for (const auto& [name, hiddenAs, said] :
             {std::tuple{"on another desktop", WindowAbsence::OnAnotherDesktop,
                         u"on another desktop"_s},
              std::tuple{"shaded", WindowAbsence::Shaded, u"shaded"_s}}) {
            // Minimised is true here too, yet the expected line gives only the reason from
            // hiddenAs: that one takes precedence.
            WindowInfo away =
                window(0x1e00007, u"terminal64.exe"_s, u"terminal64.exe"_s, u"EURUSD,H1"_s, true);
            away.hiddenAs = hiddenAs;
            QTest::newRow(name) << away
                                << uR"(0x01e00007  terminal64.exe  "EURUSD,H1"  (%1))"_s.arg(said);
        }
    }

    void line() {
        // From here the fetched value hides the helper function window().
        QFETCH(WindowInfo, window);
        QFETCH(QString, line);
        QCOMPARE(windowListingLine(window), line);
    }

    // Windows come bottom to top; the listing starts with the frontmost, a line each, and leaves
    // out the program's own, which are no chart to anchor to.
    void frontmostFirst() {
        // Placed between two listed windows, so leaving it out must not disturb the order around
        // it.
        WindowInfo own = window(4, u"sovra-capture"_s, u"sovra-capture"_s, u"SOVRA Capture"_s);
        own.ownWindow = true;
        const QList<WindowInfo> bottomToTop{window(1, u"a"_s, u"A"_s, u"bottom"_s),
                                            window(2, u"b"_s, u"B"_s, u"middle"_s, true), own,
                                            window(3, u"c"_s, u"C"_s, u"top"_s)};
        // The last line ends in a newline too, while an empty list gives no text at all.
        QCOMPARE(windowListingText(bottomToTop), u"0x00000003  C  \"top\"\n"
                                                 u"0x00000002  B  \"middle\"  (minimised)\n"
                                                 u"0x00000001  A  \"bottom\"\n"_s);
        QCOMPARE(windowListingText({}), QString());
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWindowListing)
#include "test_window_listing.moc"
