// What a tick makes of the desktop's windows: the chosen window found again by class and title,
// the window over a screen region, the window under a point, and what the panel says of each.
#include "capture/window_watch.h"

#include <QtTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(WindowInfo)
Q_DECLARE_METATYPE(WindowIdentity)

namespace {

WindowInfo window(quint32 id, const QString& title, const QRect& geometry,
                  const QString& className = u"terminal64.exe"_s) {
    WindowInfo info;
    info.id = id;
    info.instanceName = className;
    info.className = className;
    info.title = title;
    info.geometry = geometry;
    return info;
}

WindowInfo minimised(WindowInfo info) {
    info.minimised = true;
    return info;
}

WindowInfo own(WindowInfo info) {
    info.ownWindow = true;
    return info;
}

WindowIdentity chart() {
    WindowIdentity identity;
    identity.display = u":0"_s;
    identity.id = 0x100;
    identity.instanceName = u"terminal64.exe"_s;
    identity.className = u"terminal64.exe"_s;
    identity.title = u"EURUSD,H1"_s;
    return identity;
}

const QRect kChartArea(100, 100, 640, 400);

} // namespace

class TestWindowWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findAgainByClassAndTitle_data() {
        QTest::addColumn<QList<WindowInfo>>("windows");
        QTest::addColumn<quint32>("found"); // 0: none
        QTest::addColumn<int>("kind");      // Sight::Kind when none is found
        QTest::addColumn<int>("matches");
        QTest::addColumn<WindowIdentity>("identity");
        const WindowInfo restarted = window(0x200, u"EURUSD,H1"_s, kChartArea);
        QTest::newRow("restarted under a new id")
            << QList<WindowInfo>{window(0x300, u"Browser"_s, kChartArea, u"firefox"_s), restarted}
            << 0x200u << 0 << 0 << chart();
        QTest::newRow("none") << QList<WindowInfo>{window(0x300, u"EURUSD,M5"_s, kChartArea)} << 0u
                              << int(Sight::Kind::Closed) << 0 << chart();
        QTest::newRow("same title, other program")
            << QList<WindowInfo>{window(0x300, u"EURUSD,H1"_s, kChartArea, u"xterm"_s)} << 0u
            << int(Sight::Kind::Closed) << 0 << chart();
        QTest::newRow("two") << QList<WindowInfo>{restarted,
                                                  window(0x400, u"EURUSD,H1"_s, kChartArea)}
                             << 0u << int(Sight::Kind::Ambiguous) << 2 << chart();
        // The picker and the panel are never the chart, whatever their names.
        QTest::newRow("our own window is no match")
            << QList<WindowInfo>{own(window(0x500, u"EURUSD,H1"_s, kChartArea)), restarted}
            << 0x200u << 0 << 0 << chart();
        // Written by hand with the class alone: the title is no test.
        WindowIdentity byClassAlone = chart();
        byClassAlone.instanceName.clear();
        byClassAlone.title.clear();
        QTest::newRow("class alone")
            << QList<WindowInfo>{window(0x300, u"Other"_s, kChartArea, u"firefox"_s),
                                 window(0x600, u"GBPUSD,M5"_s, kChartArea)}
            << 0x600u << 0 << 0 << byClassAlone;
        QTest::newRow("found minimised") << QList<WindowInfo>{minimised(restarted)} << 0u
                                         << int(Sight::Kind::Minimised) << 0 << chart();
    }

    void findAgainByClassAndTitle() {
        QFETCH(QList<WindowInfo>, windows);
        QFETCH(quint32, found);
        QFETCH(int, kind);
        QFETCH(int, matches);
        QFETCH(WindowIdentity, identity);
        const WindowLookup lookup = findAgain(windows, identity);
        if (found != 0) {
            QVERIFY(std::holds_alternative<WindowInfo>(lookup));
            QCOMPARE(std::get<WindowInfo>(lookup).id, found);
            return;
        }
        QVERIFY(std::holds_alternative<Sight>(lookup));
        const Sight& sight = std::get<Sight>(lookup);
        QCOMPARE(int(sight.kind), kind);
        QCOMPARE(sight.matches.size(), matches);
        QCOMPARE(sight.name, windowLabel(identity));
    }

    void coveringWindowLiesAboveTheAnchor_data() {
        QTest::addColumn<QList<WindowInfo>>("stack"); // bottom to top
        QTest::addColumn<QRect>("area");
        QTest::addColumn<quint32>("cover"); // 0: none
        const WindowInfo anchor = window(0x100, u"EURUSD,H1"_s, kChartArea);
        const WindowInfo browser = window(0x200, u"Browser"_s, QRect(600, 450, 400, 300));
        const WindowInfo elsewhere = window(0x300, u"Mail"_s, QRect(900, 600, 100, 100));
        QTest::newRow("above and overlapping")
            << QList<WindowInfo>{anchor, browser} << kChartArea << 0x200u;
        QTest::newRow("below") << QList<WindowInfo>{browser, anchor} << kChartArea << 0u;
        QTest::newRow("above, elsewhere")
            << QList<WindowInfo>{anchor, elsewhere} << kChartArea << 0u;
        QTest::newRow("above, minimised")
            << QList<WindowInfo>{anchor, minimised(browser)} << kChartArea << 0u;
        QTest::newRow("the topmost of two")
            << QList<WindowInfo>{anchor, browser, window(0x400, u"Top"_s, kChartArea)} << kChartArea
            << 0x400u;
        // The program's own panel over the chart is a cover like any other.
        QTest::newRow("our own panel")
            << QList<WindowInfo>{anchor, own(window(0x500, u"SOVRA"_s, QRect(0, 0, 300, 300)))}
            << kChartArea << 0x500u;
        QTest::newRow("only the region counts")
            << QList<WindowInfo>{anchor, browser} << QRect(100, 100, 100, 100) << 0u;
        QTest::newRow("anchor gone") << QList<WindowInfo>{browser} << kChartArea << 0u;
    }

    void coveringWindowLiesAboveTheAnchor() {
        QFETCH(QList<WindowInfo>, stack);
        QFETCH(QRect, area);
        QFETCH(quint32, cover);
        const std::optional<WindowInfo> found = coveringWindow(stack, 0x100, area);
        QCOMPARE(found ? found->id : 0u, cover);
    }

    void windowAtIsTheTopmostThere() {
        const QList<WindowInfo> stack{window(0x100, u"EURUSD,H1"_s, kChartArea),
                                      window(0x200, u"Browser"_s, QRect(600, 450, 400, 300)),
                                      own(window(0x300, u"SOVRA"_s, QRect(700, 480, 50, 50))),
                                      minimised(window(0x400, u"Hidden"_s, kChartArea))};
        const auto idAt = [&](QPoint point, bool skipOwn) {
            const std::optional<WindowInfo> found = windowAt(stack, point, skipOwn);
            return found ? found->id : 0u;
        };
        QCOMPARE(idAt(QPoint(200, 200), true), 0x100u);
        QCOMPARE(idAt(QPoint(650, 470), true), 0x200u);
        QCOMPARE(idAt(QPoint(710, 490), false), 0x300u);
        QCOMPARE(idAt(QPoint(710, 490), true), 0x200u);
        QCOMPARE(idAt(QPoint(10, 10), true), 0u);
    }

    void textsSayWhatToDo_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<QString>("text");
        QTest::newRow("minimised")
            << int(Sight::Kind::Minimised) << true
            << u"The chart window 'EURUSD,H1' is minimised: nothing is sent. Restore the window "
               u"or pick the region again."_s;
        QTest::newRow("closed")
            << int(Sight::Kind::Closed) << true
            << u"The chart window 'EURUSD,H1' is closed: looking for it. Open it again or pick "
               u"the region again."_s;
        QTest::newRow("covered")
            << int(Sight::Kind::Covered) << false
            << u"Another window ('Browser') covers the capture region: move it aside."_s;
        QTest::newRow("covered, nothing sent")
            << int(Sight::Kind::Covered) << true
            << u"Another window ('Browser') covers the capture region: nothing is sent. Move it "
               u"aside."_s;
        QTest::newRow("clear") << int(Sight::Kind::Clear) << false << QString();
    }

    void textsSayWhatToDo() {
        QFETCH(int, kind);
        QFETCH(bool, blocks);
        QFETCH(QString, text);
        Sight sight;
        sight.kind = Sight::Kind(kind);
        sight.name = sight.kind == Sight::Kind::Covered ? u"Browser"_s : u"'EURUSD,H1'"_s;
        QCOMPARE(sightText(sight, blocks), text);
    }

    // Several matches are named, so the user can tell which to close.
    void ambiguousNamesEveryMatch() {
        Sight sight;
        sight.kind = Sight::Kind::Ambiguous;
        sight.name = u"'EURUSD,H1'"_s;
        sight.matches = {window(0x1e00007, u"EURUSD,H1"_s, kChartArea),
                         window(0x2200003, u"EURUSD,H1"_s, kChartArea)};
        const QString text = sightText(sight, true);
        QVERIFY2(text.contains(u"0x1e00007 'EURUSD,H1', 0x2200003 'EURUSD,H1'"_s),
                 qPrintable(text));
        QVERIFY2(text.contains(u"nothing is sent"_s), qPrintable(text));
    }

    void canonicalDisplayNames_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("plain") << u":0"_s << u":0"_s;
        QTest::newRow("screen number") << u":1.0"_s << u":1"_s;
        QTest::newRow("localhost") << u"localhost:0.0"_s << u":0"_s;
        QTest::newRow("unix") << u"unix:2"_s << u":2"_s;
        QTest::newRow("remote host") << u"desk.example:10.0"_s << u"desk.example:10"_s;
        QTest::newRow("empty") << QString() << QString();
    }

    // An identity stored on ":0" is the display the program now runs on as "localhost:0.0".
    void canonicalDisplayNames() {
        QFETCH(QString, display);
        QFETCH(QString, canonical);
        QCOMPARE(canonicalDisplayName(display), canonical);
    }
};

QTEST_GUILESS_MAIN(TestWindowWatch)
#include "test_window_watch.moc"
