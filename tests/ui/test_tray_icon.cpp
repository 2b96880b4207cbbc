// The tray icon as a desktop's tray sees it: a StatusNotifierWatcher of the suite's own on the
// session's private bus (scripts/isolated-session) takes the item's registration, reads its icon
// and tooltip and clicks its menu, while the session captures a fixed picture against the local
// analysis server on 127.0.0.1. The window's close then leaves the program in the tray when asked.
#include "app/main_window.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "status_notifier_host.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/panel_style.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTextDocument>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

// Whether image, as a tray read it, is the mark drawn at its size (converting it for the bus
// rounds the colours of the antialiased edge a little).
bool looksLike(const QImage& image, const tray_look::Mark& mark) {
    if (image.isNull() || image.width() != image.height())
        return false;
    const QImage drawn =
        tray_look::markImage(mark, image.width()).convertToFormat(QImage::Format_ARGB32);
    const QImage read = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < read.height(); ++y) {
        for (int x = 0; x < read.width(); ++x) {
            const QRgb a = read.pixel(x, y);
            const QRgb b = drawn.pixel(x, y);
            const auto near = [](int one, int other) { return std::abs(one - other) <= 3; };
            if (!near(qAlpha(a), qAlpha(b)))
                return false;
            if (qAlpha(b) >= 32 &&
                !(near(qRed(a), qRed(b)) && near(qGreen(a), qGreen(b)) && near(qBlue(a), qBlue(b))))
                return false;
        }
    }
    return true;
}

// The tooltip's last line: what holds the run up.
QString lastLine(const QString& tip) {
    return tip.section(u'\n', -1);
}

QStringList labels(const QList<StatusNotifierHost::MenuEntry>& entries) {
    QStringList found;
    for (const auto& entry : entries) {
        if (!entry.separator)
            found << entry.label + (entry.enabled ? u""_s : u" (disabled)"_s);
    }
    return found;
}

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT

    std::unique_ptr<StatusNotifierHost> m_host;
    std::unique_ptr<LocalAnalysisServer> m_server;
    std::shared_ptr<FixedPictureSource> m_source;
    std::unique_ptr<ChartSet> m_charts;
    std::unique_ptr<TrayIcon> m_tray;

    CaptureSession& session() const { return m_charts->chart(0); }

    // The charts: the first, named EURUSD_H1, and further ones named as given, each with a region
    // of its own, their settings pointing at a server answering words in turn; and their tray icon,
    // shown and registered with the host.
    void openTray(const QStringList& words, const QStringList& furtherCharts = {}) {
        LocalServerOptions options;
        options.signalCycle = words;
        m_server = std::make_unique<LocalAnalysisServer>(options);
        QVERIFY(m_server->listen());
        m_source = std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        m_charts = std::make_unique<ChartSet>(m_source, backendScreenLister(m_source));
        Config& config = session().config();
        useLocalServer(config, m_server->baseUrl());
        const auto setRegion = [](Config& chart) {
            chart.setRegionX(10);
            chart.setRegionY(10);
            chart.setRegionW(64);
            chart.setRegionH(48);
        };
        setRegion(config);
        QCOMPARE(m_charts->renameChart(0, u"EURUSD_H1"_s), QString());
        for (const QString& name : furtherCharts)
            QVERIFY(std::holds_alternative<CaptureSession*>(m_charts->addChart(name, setRegion)));
        const qsizetype before = m_host->items().size();
        m_tray = std::make_unique<TrayIcon>(*m_charts);
        m_tray->show();
        QTRY_COMPARE_WITH_TIMEOUT(m_host->items().size(), before + 1, kWaitMs);
    }
    QString item() const { return m_host->items().constLast(); }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("owns org.kde.StatusNotifierWatcher: needs the private bus of "
                  "scripts/isolated-session");
        // Before the first tray icon: Qt looks for a tray on the bus once per process.
        m_host = std::make_unique<StatusNotifierHost>();
        QVERIFY(m_host->isRunning());
    }

    void cleanup() {
        m_tray.reset();
        if (m_charts) {
            m_charts->stop();
            while (m_charts->count() > 1) // their settings groups go with them
                m_charts->removeChart(m_charts->count() - 1);
        }
        m_charts.reset();
        m_server.reset();
        m_source.reset();
        Config().setKeepRunningInTray(false);
    }

    // The item registers with the tray, is shown, and offers its entries, the chart's line among
    // them, only to read; Start waits for the account and the key, as the panel's Start does.
    void registersWithItsMenu() {
        openTray({u"BUY"_s});
        QVERIFY(m_tray->isShown());
        const QString chartLine = u"EURUSD_H1: \u2013 (stopped) (disabled)"_s;
        QCOMPARE(labels(StatusNotifierHost::menu(item())),
                 (QStringList{u"Show window"_s, u"Signal board"_s, chartLine, u"Start"_s,
                              u"History\u2026"_s, u"Quit"_s}));
        QSignalSpy history(m_tray.get(), &TrayIcon::historyRequested);
        QSignalSpy show(m_tray.get(), &TrayIcon::showWindowRequested);
        QSignalSpy board(m_tray.get(), &TrayIcon::signalBoardRequested);
        QVERIFY(StatusNotifierHost::click(item(), u"History\u2026"_s));
        QVERIFY(StatusNotifierHost::click(item(), u"Show window"_s));
        QVERIFY(StatusNotifierHost::click(item(), u"Signal board"_s));
        QVERIFY(!StatusNotifierHost::click(item(), u"EURUSD_H1: \u2013 (stopped)"_s));
        QTRY_COMPARE(history.count(), 1);
        QTRY_COMPARE(show.count(), 1);
        QTRY_COMPARE(board.count(), 1);

        session().config().setAccountID(QString());
        QCOMPARE(labels(StatusNotifierHost::menu(item())),
                 (QStringList{u"Show window"_s, u"Signal board"_s, chartLine, u"Start (disabled)"_s,
                              u"History\u2026"_s, u"Quit"_s}));
        QVERIFY(!StatusNotifierHost::click(item(), u"Start"_s));
        QVERIFY(StatusNotifierHost::toolTip(item()).contains(
            u"Not started: the Account ID is missing."_s));
        QVERIFY(!session().capture().isRunning());
    }

    void iconFollowsTheRun_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<tray_look::Shape>("shape");
        QTest::newRow("BUY") << u"BUY"_s << QString() << tray_look::Shape::Up;
        QTest::newRow("SELL") << u"SELL"_s << QString() << tray_look::Shape::Down;
        QTest::newRow("HOLD") << u"HOLD"_s << QString() << tray_look::Shape::Bar;
        QTest::newRow("server gone") << u"BUY"_s << u"server"_s << tray_look::Shape::Fault;
        QTest::newRow("grab failing") << u"SELL"_s << u"grab"_s << tray_look::Shape::Fault;
    }

    // Started from the tray's menu, the icon takes the word's mark (the fault's when nothing is
    // answered) as the tray reads it over the bus, with the word and its time in the tooltip, or
    // what holds the run up and for how long, counting on by itself; Stop from the menu leaves an
    // outline.
    void iconFollowsTheRun() {
        QFETCH(QString, word);
        QFETCH(QString, trouble);
        QFETCH(tray_look::Shape, shape);
        openTray({word});
        const tray_look::Mark stopped = tray_look::markFor(CaptureSession::RunState::Stopped, word);
        QVERIFY(looksLike(StatusNotifierHost::iconPixmap(item()), stopped));
        QVERIFY(!looksLike(StatusNotifierHost::iconPixmap(item()),
                           tray_look::markFor(CaptureSession::RunState::Running, word)));

        if (trouble == u"grab"_s)
            m_source->setGrabError(ScreenError{u"test"_s, u"The grab failed."_s});
        if (trouble == u"server"_s)
            m_server.reset(); // nobody listens at the address any more
        QVERIFY(StatusNotifierHost::click(item(), u"Start"_s));
        QTRY_VERIFY_WITH_TIMEOUT(session().capture().isRunning(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->mark().shape, shape, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(looksLike(StatusNotifierHost::iconPixmap(item()), m_tray->mark()),
                                 kWaitMs);
        QCOMPARE(m_tray->mark(), tray_look::markFor(session().runState(), word));
        QCOMPARE(labels(StatusNotifierHost::menu(item())).at(3), u"Stop"_s);
        const QString tip = StatusNotifierHost::toolTip(item());
        if (trouble.isEmpty()) {
            QVERIFY2(tip.startsWith(u"SOVRA Capture: "_s + word + u"\nLast reply "_s),
                     qPrintable(tip));
        } else {
            // The session's state line, which its span makes change every second: the tooltip
            // follows it without anything else happening.
            QTRY_VERIFY_WITH_TIMEOUT(lastLine(StatusNotifierHost::toolTip(item())) ==
                                         session().stateLineAt(QDateTime::currentMSecsSinceEpoch()),
                                     kWaitMs);
            const QString first = lastLine(StatusNotifierHost::toolTip(item()));
            QTRY_VERIFY_WITH_TIMEOUT(lastLine(StatusNotifierHost::toolTip(item())) != first,
                                     kWaitMs);
            QVERIFY2(lastLine(StatusNotifierHost::toolTip(item()))
                         .startsWith(session().runProblem().section(u':', 0, 0)),
                     qPrintable(StatusNotifierHost::toolTip(item())));
        }

        QVERIFY(StatusNotifierHost::click(item(), u"Stop"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!session().capture().isRunning(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(looksLike(StatusNotifierHost::iconPixmap(item()), stopped),
                                 kWaitMs);
        QCOMPARE(m_tray->mark(), stopped);
        QCOMPARE(labels(StatusNotifierHost::menu(item())).at(3), u"Start"_s);
    }

    // A rule from the server and a window's title from the grab's error, each with markup, read
    // by the tray as they are: no tray that takes its tooltip for markup or rich text draws them
    // big and green.
    void outsideTextReadsAsItIs() {
        openTray({u"BUY"_s});
        const QString markup = u"<b><font size=7 color=green>BUY NOW & more"_s;
        const QString shown =
            u"\uFF1Cb\uFF1E\uFF1Cfont size=7 color=green\uFF1EBUY NOW \uFF06 more"_s;
        m_server->enqueueReply(
            {200, QJsonDocument(QJsonObject{{u"signal"_s, u"BUY"_s}, {u"rule_name"_s, markup}})
                      .toJson(QJsonDocument::Compact)});
        QVERIFY(StatusNotifierHost::click(item(), u"Start"_s));
        QTRY_VERIFY_WITH_TIMEOUT(
            StatusNotifierHost::toolTip(item()).contains(u"\nRule: "_s + shown), kWaitMs);

        m_source->setGrabError(ScreenError{u"test"_s, u"The window '"_s + markup + u"' is gone"_s});
        QTRY_VERIFY_WITH_TIMEOUT(StatusNotifierHost::toolTip(item()).contains(
                                     u"The window '"_s + shown + u"' is gone"_s),
                                 kWaitMs);
        const QString tip = StatusNotifierHost::toolTip(item());
        QVERIFY2(!tip.contains(u'<') && !tip.contains(u'&') && !Qt::mightBeRichText(tip),
                 qPrintable(tip));
        QVERIFY(StatusNotifierHost::click(item(), u"Stop"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!session().capture().isRunning(), kWaitMs);
    }

    // Three charts, started from the menu: the icon counts the live ones, as the tray reads it,
    // the menu names every chart with its word, and the tooltip has a line for each. One stopped
    // alone makes the mark a fault with the count of the others; charts renamed and removed show
    // at once; back to one chart, the icon is its word's again.
    void severalCharts() {
        openTray({u"BUY"_s}, {u"GBPUSD_M5"_s, u"XAUUSD_H4"_s});
        const tray_look::Mark stopped = tray_look::markFor(CaptureSession::RunState::Stopped, {});
        QCOMPARE(m_tray->mark(), stopped);
        QCOMPARE(labels(StatusNotifierHost::menu(item())).mid(2, 3),
                 (QStringList{u"EURUSD_H1: \u2013 (stopped) (disabled)"_s,
                              u"GBPUSD_M5: \u2013 (stopped) (disabled)"_s,
                              u"XAUUSD_H4: \u2013 (stopped) (disabled)"_s}));

        QVERIFY(StatusNotifierHost::click(item(), u"Start"_s));
        const tray_look::Mark three{tray_look::Shape::Count, panel_style::accent(), 3};
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->mark(), three, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(looksLike(StatusNotifierHost::iconPixmap(item()), three), kWaitMs);
        const QStringList live{u"EURUSD_H1: BUY (disabled)"_s, u"GBPUSD_M5: BUY (disabled)"_s,
                               u"XAUUSD_H4: BUY (disabled)"_s};
        QTRY_COMPARE_WITH_TIMEOUT(labels(StatusNotifierHost::menu(item())).mid(2, 3), live,
                                  kWaitMs);
        QCOMPARE(labels(StatusNotifierHost::menu(item())).at(5), u"Stop"_s);
        QTRY_VERIFY_WITH_TIMEOUT(
            StatusNotifierHost::toolTip(item()).startsWith(u"SOVRA Capture: 3 of 3 charts live\n"
                                                           u"EURUSD_H1: BUY, last reply "_s),
            kWaitMs);

        m_charts->chart(2).stop();
        const tray_look::Mark fault{tray_look::Shape::CountFault, panel_style::warning(), 2};
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->mark(), fault, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(looksLike(StatusNotifierHost::iconPixmap(item()), fault), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(labels(StatusNotifierHost::menu(item())).at(4),
                                  u"XAUUSD_H4: BUY (stopped) (disabled)"_s, kWaitMs);
        const QString tip = StatusNotifierHost::toolTip(item());
        QVERIFY2(tip.startsWith(u"SOVRA Capture: 2 of 3 charts live\n"_s), qPrintable(tip));
        QVERIFY2(lastLine(tip).startsWith(u"XAUUSD_H4: BUY \u2014 Stopped at "_s), qPrintable(tip));

        QCOMPARE(m_charts->renameChart(1, u"GBPUSD_M15"_s), QString());
        QTRY_COMPARE_WITH_TIMEOUT(labels(StatusNotifierHost::menu(item())).at(3),
                                  u"GBPUSD_M15: BUY (disabled)"_s, kWaitMs);
        m_charts->removeChart(2);
        const tray_look::Mark two{tray_look::Shape::Count, panel_style::accent(), 2};
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->mark(), two, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(looksLike(StatusNotifierHost::iconPixmap(item()), two), kWaitMs);
        QCOMPARE(labels(StatusNotifierHost::menu(item())),
                 (QStringList{u"Show window"_s, u"Signal board"_s, u"EURUSD_H1: BUY (disabled)"_s,
                              u"GBPUSD_M15: BUY (disabled)"_s, u"Stop"_s, u"History\u2026"_s,
                              u"Quit"_s}));
        m_charts->removeChart(1);
        const tray_look::Mark buy = tray_look::markFor(CaptureSession::RunState::Running, u"BUY"_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->mark(), buy, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(looksLike(StatusNotifierHost::iconPixmap(item()), buy), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            StatusNotifierHost::toolTip(item()).startsWith(u"SOVRA Capture: BUY\nLast reply "_s),
            kWaitMs);

        QVERIFY(StatusNotifierHost::click(item(), u"Stop"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!session().capture().isRunning(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->mark(), stopped, kWaitMs);
    }

    void closingTheWindow_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("kept in the tray") << true;
        QTest::newRow("not asked for") << false;
    }

    // With the option ticked, closing the window only hides it, and the tray's "Show window"
    // brings it back; without it, closing is the last window closed, which ends the program.
    void closingTheWindow() {
        QFETCH(bool, keep);
        openTray({u"BUY"_s});
        session().config().setKeepRunningInTray(keep);
        QPointer<MainWindow> window = new MainWindow(*m_charts);
        window->setTray(m_tray.get());
        connect(m_tray.get(), &TrayIcon::showWindowRequested, window, &MainWindow::bringToFront);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QCOMPARE(window->close(), !keep);
        if (!keep) {
            QTRY_VERIFY(!window); // closed for good, the panel with it
            return;
        }
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        QVERIFY(StatusNotifierHost::click(item(), u"Show window"_s));
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), kWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        delete window;
    }
};

SOVRA_TEST_MAIN(QApplication, TestTrayIcon)
#include "test_tray_icon.moc"
