// What a tick makes of the desktop's windows: the chosen window found again by class and title,
// the window over a screen region, the window under a point, and what the panel says of each.
#include "capture/window_watch.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// The tables below carry these structs as columns, and QTest::addColumn and QFETCH need a metatype
// for that; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(WindowInfo)
Q_DECLARE_METATYPE(WindowIdentity)

namespace {

// Instance and class get the same text, as in chart(), so one argument decides whether both match.
// The default is the chart's own class: a row that needs another program's window has to pass a
// class.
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

// Works on its own copy, so the window passed in can still be used unminimised in other rows. The
// flag is set for a shaded window or one on another desktop too; only hiddenAs tells the three
// apart.
WindowInfo minimised(WindowInfo info, WindowAbsence as = WindowAbsence::Minimised) {
    info.minimised = true;
    info.hiddenAs = as;
    return info;
}

// Marks a copy as a window of the program itself. Such a window is skipped when looking for a
// chart, but still counts as a cover.
WindowInfo own(WindowInfo info) {
    info.ownWindow = true;
    return info;
}

// The stored identity the rows start from. A window with id 0x100 is the one it was taken from; a
// window with the same class and title under another id stands for a restarted program.
WindowIdentity chart() {
    WindowIdentity identity;
    identity.display = u":0"_s;
    identity.id = 0x100;
    identity.instanceName = u"terminal64.exe"_s;
    identity.className = u"terminal64.exe"_s;
    identity.title = u"EURUSD,H1"_s;
    return identity;
}

// Spans x 100 to 739 and y 100 to 499. The overlaps and misses in the tables below are worked out
// from these edges.
const QRect kChartArea(100, 100, 640, 400);

} // namespace

// Works on window lists built by hand, so no desktop is asked. QtTest runs each private slot, and
// one with a twin ending in _data once for each row of that table.
class TestWindowWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A non-zero "found" means the lookup must yield that window, and the row's kind and matches
    // are then not compared; their zeros are only fillers.
    void findAgainByClassAndTitle_data() {
        QTest::addColumn<QList<WindowInfo>>("windows");
        QTest::addColumn<quint32>("found"); // 0: none
        QTest::addColumn<int>("kind");      // Sight::Kind when none is found
        QTest::addColumn<int>("matches");
        QTest::addColumn<WindowIdentity>("identity");
        // Its id differs from the 0x100 stored in chart(), so only class and title can lead to it.
        const WindowInfo restarted = window(0x200, u"EURUSD,H1"_s, kChartArea);
        QTest::newRow("restarted under a new id")
            << QList<WindowInfo>{window(0x300, u"Browser"_s, kChartArea, u"firefox"_s), restarted}
            << 0x200u << 0 << 0 << chart();
        // The class agrees but the title names another chart, so the window counts as closed.
        QTest::newRow("none") << QList<WindowInfo>{window(0x300, u"EURUSD,M5"_s, kChartArea)} << 0u
                              << int(Sight::Kind::Closed) << 0 << chart();
        // The reverse case: an equal title is not enough when the class differs.
        QTest::newRow("same title, other program")
            << QList<WindowInfo>{window(0x300, u"EURUSD,H1"_s, kChartArea, u"xterm"_s)} << 0u
            << int(Sight::Kind::Closed) << 0 << chart();
        // With two equal candidates neither is picked; both are handed back so that the text can
        // name them.
        QTest::newRow("two") << QList<WindowInfo>{restarted,
                                                  window(0x400, u"EURUSD,H1"_s, kChartArea)}
                             << 0u << int(Sight::Kind::Ambiguous) << 2 << chart();
        // The picker and the panel are never the chart, whatever their names.
        QTest::newRow("our own window is no match")
            << QList<WindowInfo>{own(window(0x500, u"EURUSD,H1"_s, kChartArea)), restarted}
            << 0x200u << 0 << 0 << chart();
        // Written by hand with the class alone: the title is no test.
        WindowIdentity byClassAlone = chart();
        // Instance and title are emptied and the class stays, so GBPUSD,M5 is found by class while
        // the firefox window still fails. An empty field puts no condition on the window.
        byClassAlone.instanceName.clear();
        byClassAlone.title.clear();
        QTest::newRow("class alone")
            << QList<WindowInfo>{window(0x300, u"Other"_s, kChartArea, u"firefox"_s),
                                 window(0x600, u"GBPUSD,M5"_s, kChartArea)}
            << 0x600u << 0 << 0 << byClassAlone;
        // A match that cannot be seen is returned as a Sight with the reason, not as a window,
        // hence found is 0. The matches list stays empty, as it is filled for ambiguity only.
        QTest::newRow("found minimised") << QList<WindowInfo>{minimised(restarted)} << 0u
                                         << int(Sight::Kind::Minimised) << 0 << chart();
        QTest::newRow("found on another desktop")
            << QList<WindowInfo>{minimised(restarted, WindowAbsence::OnAnotherDesktop)} << 0u
            << int(Sight::Kind::OnAnotherDesktop) << 0 << chart();
        QTest::newRow("found shaded")
            << QList<WindowInfo>{minimised(restarted, WindowAbsence::Shaded)} << 0u
            << int(Sight::Kind::Shaded) << 0 << chart();
    }

    void findAgainByClassAndTitle() {
        QFETCH(QList<WindowInfo>, windows);
        QFETCH(quint32, found);
        QFETCH(int, kind);
        QFETCH(int, matches);
        QFETCH(WindowIdentity, identity);
        // The result holds either the window or a Sight telling why there is none.
        const WindowLookup lookup = findAgain(windows, identity);
        if (found != 0) {
            // Checked before std::get, which would throw on the wrong alternative; QVERIFY leaves
            // the function first and reports a plain failure.
            QVERIFY(std::holds_alternative<WindowInfo>(lookup));
            QCOMPARE(std::get<WindowInfo>(lookup).id, found);
            return;
        }
        QVERIFY(std::holds_alternative<Sight>(lookup));
        const Sight& sight = std::get<Sight>(lookup);
        // The table holds kinds as ints, so the enum is cast for the comparison.
        QCOMPARE(int(sight.kind), kind);
        QCOMPARE(sight.matches.size(), matches);
        // The name is the label of the identity searched for, so it is there even when no window
        // was found.
        QCOMPARE(sight.name, windowLabel(identity));
    }

    // If the stored title ends in a bracketed chart, only that chart is compared, so "... -
    // [EURUSD,H1]" survives a change of account. Without brackets the whole title has to be equal.
    void titlesMatchByTheirChart_data() {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("actual");
        QTest::addColumn<bool>("matches");
        const QString terminal = u"12345678 - Broker: Demo Account - [EURUSD,H1]"_s;
        QTest::newRow("same") << terminal << terminal << true;
        QTest::newRow("account and broker changed")
            << terminal << u"87654321 - Other Broker: Real Account - [EURUSD,H1]"_s << true;
        QTest::newRow("another chart")
            << terminal << u"12345678 - Broker: Demo Account - [GBPUSD,M15]"_s << false;
        // The stored title names a chart and the shown one has none, which is a mismatch and not a
        // reason to fall back on the rest of the text.
        QTest::newRow("no chart any more") << terminal << u"12345678 - Broker"_s << false;
        QTest::newRow("plain title, same") << u"EURUSD,H1"_s << u"EURUSD,H1"_s << true;
        QTest::newRow("plain title, changed") << u"EURUSD,H1"_s << u"EURUSD,M5"_s << false;
        // A plain title is compared whole: a chart in brackets is not the same window.
        QTest::newRow("plain title, now bracketed")
            << u"EURUSD,H1"_s << u"Terminal - [EURUSD,H1]"_s << false;
        // The first brackets differ, [Demo] against [Real], and the last agree. Reading the first
        // pair would turn this row false.
        QTest::newRow("the last brackets name the chart")
            << u"[Demo] 1234 - [EURUSD,H1]"_s << u"[Real] 1234 - [EURUSD,H1]"_s << true;
        // An empty stored title sets no condition, as in the "class alone" row above.
        QTest::newRow("no title stored") << QString() << u"anything"_s << true;
    }

    // One rule for the window under its id and for a window looked for again.
    void titlesMatchByTheirChart() {
        QFETCH(QString, wanted);
        QFETCH(QString, actual);
        QFETCH(bool, matches);
        // The order of the arguments matters: the stored title comes first and decides whether
        // charts or whole titles are compared.
        QCOMPARE(titleMatches(wanted, actual), matches);
        // Class and instance agree with window()'s defaults and the id 0x200 differs from the
        // stored 0x100, so the title alone settles the result.
        WindowIdentity identity = chart();
        identity.title = wanted;
        QCOMPARE(matchesIdentity(window(0x200, actual, kChartArea), identity), matches);
    }

    // The two functions differ on a title without brackets: bracketedChart() gives an empty
    // string, chartOf() gives the whole title.
    void chartNames() {
        QCOMPARE(bracketedChart(u"12345678 - Broker: Demo Account - [EURUSD,H1]"_s),
                 u"EURUSD,H1"_s);
        QCOMPARE(chartOf(u"12345678 - Broker: Demo Account - [GBPUSD,M15]"_s), u"GBPUSD,M15"_s);
        QCOMPARE(chartOf(u"EURUSD,H1"_s), u"EURUSD,H1"_s);
        QCOMPARE(bracketedChart(u"EURUSD,H1"_s), QString());
    }

    // Stacks are listed from bottom to top. "learnt" is non-zero when the identity to store has
    // changed, be it a new id or names that were not known before.
    void theRegionsWindowIsWatched_data() {
        QTest::addColumn<QList<WindowInfo>>("stack");
        QTest::addColumn<WindowIdentity>("anchor");
        QTest::addColumn<int>("kind");         // Sight::Kind
        QTest::addColumn<quint32>("window");   // the anchor found; 0: none
        QTest::addColumn<quint32>("learnt");   // the id kept from now on; 0: nothing new to keep
        QTest::addColumn<bool>("replaced");    // an id alone, taken afresh
        const QRect region(200, 200, 100, 80); // inside kChartArea
        const WindowInfo chartWindow = window(0x100, u"EURUSD,H1"_s, kChartArea);
        const WindowInfo news = window(0x300, u"News"_s, kChartArea, u"browser"_s);
        WindowIdentity idAlone;
        // No class and no title, so once this id is gone there is nothing to search by.
        idAlone.id = 0x100;
        WindowIdentity none;
        // Id and names are as stored, so nothing is learnt.
        QTest::newRow("there") << QList<WindowInfo>{news, chartWindow} << chart()
                               << int(Sight::Kind::Clear) << 0x100u << 0u << false;
        // The news window lies under the region, but an anchor with names is not exchanged for a
        // window of another class.
        QTest::newRow("closed, another window there now")
            << QList<WindowInfo>{news} << chart() << int(Sight::Kind::AnchorGone) << 0u << 0u
            << false;
        // The window is still found by its id and returned, though its rectangle starts at x 900,
        // far right of the region.
        QTest::newRow("moved away")
            << QList<WindowInfo>{news, window(0x100, u"EURUSD,H1"_s, QRect(900, 500, 300, 200))}
            << chart() << int(Sight::Kind::AnchorAway) << 0x100u << 0u << false;
        // A minimised anchor is reported as away, and not with the kind Minimised that findAgain()
        // gives.
        QTest::newRow("minimised") << QList<WindowInfo>{news, minimised(chartWindow)} << chart()
                                   << int(Sight::Kind::AnchorAway) << 0x100u << 0u << false;
        // Ids are used again by the window system: 0x100 exists, but its class is another
        // program's, so the anchor counts as gone.
        QTest::newRow("its id now another program's")
            << QList<WindowInfo>{window(0x100, u"News"_s, kChartArea, u"browser"_s)} << chart()
            << int(Sight::Kind::AnchorGone) << 0u << 0u << false;
        QTest::newRow("restarted under a new id, under the region")
            << QList<WindowInfo>{news, window(0x700, u"EURUSD,H1"_s, kChartArea)} << chart()
            << int(Sight::Kind::Clear) << 0x700u << 0x700u << false;
        // Covered by another window: still the one under the region, of the two that match.
        QTest::newRow("restarted twice over, the one under the region")
            << QList<WindowInfo>{window(0x800, u"EURUSD,H1"_s, QRect(900, 500, 300, 200)),
                                 window(0x700, u"EURUSD,H1"_s, kChartArea), news}
            << chart() << int(Sight::Kind::Clear) << 0x700u << 0x700u << false;
        // A single match is accepted wherever it lies, and its new id is kept although the region
        // is no longer over it.
        QTest::newRow("restarted elsewhere")
            << QList<WindowInfo>{news, window(0x700, u"EURUSD,H1"_s, QRect(900, 500, 300, 200))}
            << chart() << int(Sight::Kind::AnchorAway) << 0x700u << 0x700u << false;
        // The id is unchanged, yet there is something to keep: the class and title that the stored
        // identity lacked.
        QTest::newRow("an id alone, there: named now")
            << QList<WindowInfo>{news, chartWindow} << idAlone << int(Sight::Kind::Clear) << 0x100u
            << 0x100u << false;
        // With no names to search by, the window now under the region takes over, and "replaced"
        // reports that this was a substitution.
        QTest::newRow("an id alone, gone: the window under the region")
            << QList<WindowInfo>{news} << idAlone << int(Sight::Kind::Clear) << 0x300u << 0x300u
            << true;
        // There is no window to take over, so the loss is reported and the stored identity stays
        // as it is.
        QTest::newRow("an id alone, gone, bare desktop")
            << QList<WindowInfo>{} << idAlone << int(Sight::Kind::AnchorGone) << 0u << 0u << false;
        // The program's own window is on top there and is passed over. "replaced" stays false
        // because no earlier anchor was lost.
        QTest::newRow("none yet: the window under the region")
            << QList<WindowInfo>{chartWindow, own(window(0x900, u"SOVRA"_s, kChartArea))} << none
            << int(Sight::Kind::Clear) << 0x100u << 0x100u << false;
        // Without a stored anchor nothing can be missing, so this is Clear where the same bare
        // desktop gave AnchorGone above.
        QTest::newRow("none yet, bare desktop")
            << QList<WindowInfo>{} << none << int(Sight::Kind::Clear) << 0u << 0u << false;
    }

    // A screen region's window: there, gone, moved away, or found again, and what is kept of it.
    void theRegionsWindowIsWatched() {
        QFETCH(QList<WindowInfo>, stack);
        QFETCH(WindowIdentity, anchor);
        QFETCH(int, kind);
        QFETCH(quint32, window);
        QFETCH(quint32, learnt);
        QFETCH(bool, replaced);
        // The region spans x 200 to 299 and y 200 to 279, wholly inside kChartArea, so a window
        // with that geometry lies under it and one at (900, 500) does not.
        const AnchorLook look = lookForAnchor(stack, anchor, QRect(200, 200, 100, 80));
        QCOMPARE(int(look.sight.kind), kind);
        // An absent window is compared as 0, an id that no window in the table has.
        QCOMPARE(look.window ? look.window->id : 0u, window);
        QCOMPARE(look.learnt ? look.learnt->id : 0u, learnt);
        if (look.learnt) // kept with its names, to be found by them after a restart
            QVERIFY(!look.learnt->className.isEmpty());
        QCOMPARE(!look.replaced.isEmpty(), replaced);
        // Only an anchor with a title can be named. The id-alone row also ends in AnchorGone, but
        // has no title to compare.
        if (kind == int(Sight::Kind::AnchorGone) && anchor.title == u"EURUSD,H1"_s)
            QCOMPARE(look.sight.name, u"EURUSD,H1"_s);
    }

    // The title it shows now is kept, so that it is found by it after a restart.
    void theRegionsWindowKeepsItsTitleInStep() {
        // Same id and same class, but H1 has become M5. The titles do not match, yet the id still
        // holds, so the sight is Clear and the new title is learnt.
        const AnchorLook look = lookForAnchor({window(0x100, u"EURUSD,M5"_s, kChartArea)}, chart(),
                                              QRect(200, 200, 100, 80));
        QCOMPARE(int(look.sight.kind), int(Sight::Kind::Clear));
        QVERIFY(look.learnt);
        QCOMPARE(look.learnt->id, 0x100u);
        QCOMPARE(look.learnt->title, u"EURUSD,M5"_s);
    }

    void coveringWindowLiesAboveTheAnchor_data() {
        QTest::addColumn<QList<WindowInfo>>("stack"); // bottom to top
        QTest::addColumn<QRect>("area");
        QTest::addColumn<quint32>("cover"); // 0: none
        const WindowInfo anchor = window(0x100, u"EURUSD,H1"_s, kChartArea);
        // Spans x 600 to 999 and y 450 to 749, so it overlaps only the lower right corner of the
        // chart, x 600 to 739 and y 450 to 499.
        const WindowInfo browser = window(0x200, u"Browser"_s, QRect(600, 450, 400, 300));
        const WindowInfo elsewhere = window(0x300, u"Mail"_s, QRect(900, 600, 100, 100));
        QTest::newRow("above and overlapping")
            << QList<WindowInfo>{anchor, browser} << kChartArea << 0x200u;
        QTest::newRow("below") << QList<WindowInfo>{browser, anchor} << kChartArea << 0u;
        QTest::newRow("above, elsewhere")
            << QList<WindowInfo>{anchor, elsewhere} << kChartArea << 0u;
        QTest::newRow("above, minimised")
            << QList<WindowInfo>{anchor, minimised(browser)} << kChartArea << 0u;
        // Both windows above the anchor overlap the area; the later one in the list is the upper
        // one and is reported.
        QTest::newRow("the topmost of two")
            << QList<WindowInfo>{anchor, browser, window(0x400, u"Top"_s, kChartArea)} << kChartArea
            << 0x400u;
        // The program's own panel over the chart is a cover like any other.
        QTest::newRow("our own panel")
            << QList<WindowInfo>{anchor, own(window(0x500, u"SOVRA"_s, QRect(0, 0, 300, 300)))}
            << kChartArea << 0x500u;
        // The area ends at x 199 and the browser starts at x 600. It overlaps the anchor window
        // but not the area asked about, so it is no cover.
        QTest::newRow("only the region counts")
            << QList<WindowInfo>{anchor, browser} << QRect(100, 100, 100, 100) << 0u;
        // "Above" has no meaning without the anchor in the stack, so there is no cover even though
        // the browser overlaps the area.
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
        // The minimised window is last, so topmost, and fills the chart's area. If it were not
        // skipped, the points inside the chart would all yield 0x400.
        const QList<WindowInfo> stack{window(0x100, u"EURUSD,H1"_s, kChartArea),
                                      window(0x200, u"Browser"_s, QRect(600, 450, 400, 300)),
                                      own(window(0x300, u"SOVRA"_s, QRect(700, 480, 50, 50))),
                                      minimised(window(0x400, u"Hidden"_s, kChartArea))};
        const auto idAt = [&](QPoint point, bool skipOwn) {
            const std::optional<WindowInfo> found = windowAt(stack, point, skipOwn);
            return found ? found->id : 0u;
        };
        QCOMPARE(idAt(QPoint(200, 200), true), 0x100u);
        // The point lies in both the chart and the browser; the browser is higher in the stack.
        QCOMPARE(idAt(QPoint(650, 470), true), 0x200u);
        // The program's own window spans x 700 to 749 and y 480 to 529. With skipOwn the search
        // goes on below it and reaches the browser.
        QCOMPARE(idAt(QPoint(710, 490), false), 0x300u);
        QCOMPARE(idAt(QPoint(710, 490), true), 0x200u);
        QCOMPARE(idAt(QPoint(10, 10), true), 0u);
    }

    // "blocks" says whether sending stops. The same kind then gets another ending, as the two rows
    // for Covered show.
    void textsSayWhatToDo_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("blocks");
        QTest::addColumn<QString>("text");
        QTest::newRow("minimised")
            << int(Sight::Kind::Minimised) << true
            << u"The chart window 'EURUSD,H1' is minimised: nothing is sent. Restore the window "
               u"or pick the region again."_s;
        QTest::newRow("on another desktop")
            << int(Sight::Kind::OnAnotherDesktop) << true
            << u"The chart window 'EURUSD,H1' is on another desktop: nothing is sent. Switch to "
               u"its desktop or pick the region again."_s;
        QTest::newRow("shaded")
            << int(Sight::Kind::Shaded) << true
            << u"The chart window 'EURUSD,H1' is shaded (rolled up to its title bar): nothing is "
               u"sent. Unshade it or pick the region again."_s;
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
        QTest::newRow("another chart")
            << int(Sight::Kind::OtherChart) << true
            << u"The chart window now shows 'GBPUSD,M15' (picked on 'EURUSD,H1'): nothing is "
               u"sent. Show that chart again or pick the region again."_s;
        QTest::newRow("coming back") << int(Sight::Kind::ComingBack) << true
                                     << u"The chart window 'EURUSD,H1' is coming back: nothing is "
                                        u"sent until it has drawn itself."_s;
        QTest::newRow("region's window gone")
            << int(Sight::Kind::AnchorGone) << false
            << u"The window the region was picked on ('EURUSD,H1') is gone: what is sent may "
               u"not be the chart."_s;
        QTest::newRow("region's window gone, nothing sent")
            << int(Sight::Kind::AnchorGone) << true
            << u"The window the region was picked on ('EURUSD,H1') is gone: nothing is sent. "
               u"Open it again or pick the region again."_s;
        QTest::newRow("region's window away")
            << int(Sight::Kind::AnchorAway) << false
            << u"The window the region was picked on ('EURUSD,H1') no longer lies under the "
               u"region: what is sent may not be the chart."_s;
        QTest::newRow("region's window away, nothing sent")
            << int(Sight::Kind::AnchorAway) << true
            << u"The window the region was picked on ('EURUSD,H1') no longer lies under the "
               u"region: nothing is sent. Move it back or pick the region again."_s;
    }

    void textsSayWhatToDo() {
        QFETCH(int, kind);
        QFETCH(bool, blocks);
        QFETCH(QString, text);
        Sight sight;
        sight.kind = Sight::Kind(kind);
        // The kinds differ in what the name holds. For a cover or an anchor it is a bare title and
        // sightText() adds the quotes; for the others the quotes are already part of the name.
        switch (sight.kind) {
        case Sight::Kind::Covered:
            sight.name = u"Browser"_s;
            break;
        case Sight::Kind::AnchorGone:
        case Sight::Kind::AnchorAway:
            sight.name = u"EURUSD,H1"_s; // a title, as a cover's
            break;
        default:
            sight.name = u"'EURUSD,H1'"_s;
        }
        // Set for each kind, though only the OtherChart text may mention it; a text that showed it
        // elsewhere would fail the comparison.
        sight.shows = u"GBPUSD,M15"_s;
        QCOMPARE(sightText(sight, blocks), text);
        // Every sight that can block has a clause for "Nothing sent: " and a line for its end.
        if (sight.kind != Sight::Kind::Clear) {
            QVERIFY(!sightReason(sight).isEmpty());
            // at(0) needs a non-empty string, which the check before it ensures by leaving the
            // function on failure.
            QVERIFY(sightReason(sight).at(0).isLower());
            QVERIFY(!sightEndedText(sight).isEmpty());
        }
    }

    // Several matches are named, so the user can tell which to close.
    void ambiguousNamesEveryMatch() {
        Sight sight;
        sight.kind = Sight::Kind::Ambiguous;
        sight.name = u"'EURUSD,H1'"_s;
        sight.matches = {window(0x1e00007, u"EURUSD,H1"_s, kChartArea),
                         window(0x2200003, u"EURUSD,H1"_s, kChartArea)};
        const QString text = sightText(sight, true);
        // The ids appear as lower-case hex without padding, each followed by its quoted title, in
        // the order of the matches list.
        QVERIFY2(text.contains(u"0x1e00007 'EURUSD,H1', 0x2200003 'EURUSD,H1'"_s),
                 qPrintable(text));
        QVERIFY2(text.contains(u"nothing is sent"_s), qPrintable(text));
    }

    // The screen number after the dot is dropped, and "localhost" and "unix" are dropped as other
    // spellings of the local display. A remote host is kept.
    void canonicalDisplayNames_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("plain") << u":0"_s << u":0"_s;
        QTest::newRow("screen number") << u":1.0"_s << u":1"_s;
        QTest::newRow("localhost") << u"localhost:0.0"_s << u":0"_s;
        QTest::newRow("unix") << u"unix:2"_s << u":2"_s;
        // The host name has a dot of its own. Only the part after the colon may lose its ".0".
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

// Runs on QCoreApplication, so the suite needs no display.
QTEST_GUILESS_MAIN(TestWindowWatch)
#include "test_window_watch.moc"
