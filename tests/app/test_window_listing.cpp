// The lines of --list-windows: what a user reads to pick a window and a script cuts apart by its
// spaces and quotes, so every title stays on its one line.
#include "app/window_listing.h"
#include "settings/config.h"
#include "support/test_home.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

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

class TestWindowListing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void line_data() {
        QTest::addColumn<WindowInfo>("window");
        QTest::addColumn<QString>("line");
        QTest::newRow("terminal") << window(0x1e00007, u"terminal64.exe"_s, u"terminal64.exe"_s,
                                            u"EURUSD,H1"_s)
                                  << uR"(0x01e00007  terminal64.exe  "EURUSD,H1")"_s;
        QTest::newRow("the class, not the instance")
            << window(0x400006, u"xterm"_s, u"XTerm"_s, u"bash"_s)
            << uR"(0x00400006  XTerm  "bash")"_s;
        QTest::newRow("no class: the instance")
            << window(0x400006, u"chart"_s, QString(), u"bash"_s)
            << uR"(0x00400006  chart  "bash")"_s;
        QTest::newRow("neither") << window(0x400006, QString(), QString(), u"bash"_s)
                                 << uR"(0x00400006  -  "bash")"_s;
        QTest::newRow("no title") << window(0x400006, u"a"_s, u"A"_s, QString())
                                  << uR"(0x00400006  A  "")"_s;
        QTest::newRow("largest id")
            << window(0xffffffffu, u"a"_s, u"A"_s, u"t"_s) << uR"(0xffffffff  A  "t")"_s;
        QTest::newRow("quotes and backslashes")
            << window(0x400006, u"a"_s, u"A"_s, uR"(say "hi" \ bye)"_s)
            << u"0x00400006  A  \"say \\\"hi\\\" \\\\ bye\""_s;
        QTest::newRow("line breaks and control characters")
            << window(0x400006, u"a"_s, u"A"_s, u"one\ntwo\tthree\r\x1b\x7f"_s)
            << uR"(0x00400006  A  "one\ntwo\tthree\x0d\x1b\x7f")"_s;
        QTest::newRow("not only ASCII") << window(0x400006, u"a"_s, u"A"_s, u"Ευρώ · 日本 \u00a0"_s)
                                        << u"0x00400006  A  \"Ευρώ · 日本 \u00a0\""_s;
        QTest::newRow("minimised")
            << window(0x1e00007, u"terminal64.exe"_s, u"terminal64.exe"_s, u"EURUSD,H1"_s, true)
            << uR"(0x01e00007  terminal64.exe  "EURUSD,H1"  (minimised))"_s;
    }

    void line() {
        QFETCH(WindowInfo, window);
        QFETCH(QString, line);
        QCOMPARE(windowListingLine(window), line);
    }

    // Windows come bottom to top; the listing starts with the frontmost, a line each.
    void frontmostFirst() {
        const QList<WindowInfo> bottomToTop{window(1, u"a"_s, u"A"_s, u"bottom"_s),
                                            window(2, u"b"_s, u"B"_s, u"middle"_s, true),
                                            window(3, u"c"_s, u"C"_s, u"top"_s)};
        QCOMPARE(windowListingText(bottomToTop), u"0x00000003  C  \"top\"\n"
                                                 u"0x00000002  B  \"middle\"  (minimised)\n"
                                                 u"0x00000001  A  \"bottom\"\n"_s);
        QCOMPARE(windowListingText({}), QString());
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWindowListing)
#include "test_window_listing.moc"
