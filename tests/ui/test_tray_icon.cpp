// The tray icon as a desktop's tray sees it: a StatusNotifierWatcher of the suite's own on the
// session's private bus (scripts/isolated-session) takes the item's registration, reads its icon
// and tooltip and clicks its menu, while the session captures a fixed picture against the local
// analysis server on 127.0.0.1. The window's close then leaves the program in the tray when asked.
#include "app/main_window.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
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
#include <QPointer>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

// The colour a tray shows at the middle of the icon, or transparent for an outline.
QColor centreOf(const QImage& image) {
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

QColor centreOf(const QIcon& icon) {
    return centreOf(icon.pixmap(QSize(32, 32)).toImage());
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
    std::unique_ptr<CaptureSession> m_session;
    std::unique_ptr<TrayIcon> m_tray;

    // The session, its settings pointing at server (or at nothing when null), and its tray icon,
    // shown and registered with the host.
    void openTray(const QStringList& words) {
        LocalServerOptions options;
        options.signalCycle = words;
        m_server = std::make_unique<LocalAnalysisServer>(options);
        QVERIFY(m_server->listen());
        m_source = std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        m_session = std::make_unique<CaptureSession>(m_source, backendScreenLister(m_source));
        Config& config = m_session->config();
        useLocalServer(config, m_server->baseUrl());
        config.setRegionX(10);
        config.setRegionY(10);
        config.setRegionW(64);
        config.setRegionH(48);
        const qsizetype before = m_host->items().size();
        m_tray = std::make_unique<TrayIcon>(*m_session);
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
        m_session.reset();
        m_server.reset();
        m_source.reset();
        Config().setKeepRunningInTray(false);
    }

    // The item registers with the tray, is shown, and offers its four entries; Start waits for the
    // account and the key, as the panel's Start does.
    void registersWithItsMenu() {
        openTray({u"BUY"_s});
        QVERIFY(m_tray->isShown());
        QCOMPARE(labels(StatusNotifierHost::menu(item())),
                 (QStringList{u"Show window"_s, u"Start"_s, u"History\u2026"_s, u"Quit"_s}));
        QSignalSpy history(m_tray.get(), &TrayIcon::historyRequested);
        QSignalSpy show(m_tray.get(), &TrayIcon::showWindowRequested);
        QVERIFY(StatusNotifierHost::click(item(), u"History\u2026"_s));
        QVERIFY(StatusNotifierHost::click(item(), u"Show window"_s));
        QTRY_COMPARE(history.count(), 1);
        QTRY_COMPARE(show.count(), 1);

        m_session->config().setAccountID(QString());
        QCOMPARE(
            labels(StatusNotifierHost::menu(item())),
            (QStringList{u"Show window"_s, u"Start (disabled)"_s, u"History\u2026"_s, u"Quit"_s}));
        QVERIFY(!StatusNotifierHost::click(item(), u"Start"_s));
        QVERIFY(StatusNotifierHost::toolTip(item()).contains(
            u"Not started: the Account ID is missing."_s));
        QVERIFY(!m_session->capture().isRunning());
    }

    void iconFollowsTheRun_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("BUY") << u"BUY"_s << QString() << panel_style::green();
        QTest::newRow("SELL") << u"SELL"_s << QString() << panel_style::red();
        QTest::newRow("HOLD") << u"HOLD"_s << QString() << panel_style::gray();
        QTest::newRow("server gone") << u"BUY"_s << u"server"_s << panel_style::warning();
        QTest::newRow("grab failing") << u"SELL"_s << u"grab"_s << panel_style::warning();
    }

    // Started from the tray's menu, the icon takes the word's colour (orange when nothing is
    // answered) as the tray reads it over the bus, with the word and its time in the tooltip;
    // Stop from the menu leaves an outline.
    void iconFollowsTheRun() {
        QFETCH(QString, word);
        QFETCH(QString, trouble);
        QFETCH(QColor, colour);
        openTray({word});
        QCOMPARE(centreOf(StatusNotifierHost::iconPixmap(item())).alpha(), 0); // stopped

        if (trouble == u"grab"_s)
            m_source->setGrabError(ScreenError{u"test"_s, u"The grab failed."_s});
        if (trouble == u"server"_s)
            m_server.reset(); // nobody listens at the address any more
        QVERIFY(StatusNotifierHost::click(item(), u"Start"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_session->capture().isRunning(), kWaitMs);
        if (trouble.isEmpty()) // grey is also the colour before the first reply
            QTRY_COMPARE_WITH_TIMEOUT(m_session->signalWord(), word, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(centreOf(StatusNotifierHost::iconPixmap(item())), colour,
                                  kWaitMs);
        QCOMPARE(centreOf(m_tray->icon()), colour);
        QCOMPARE(labels(StatusNotifierHost::menu(item())).at(1), u"Stop"_s);
        const QString tip = StatusNotifierHost::toolTip(item());
        if (trouble.isEmpty()) {
            QVERIFY2(tip.startsWith(u"SOVRA Capture: "_s + word + u"\nLast reply "_s),
                     qPrintable(tip));
        } else {
            QVERIFY2(tip.contains(m_session->runProblem()), qPrintable(tip));
            QVERIFY(!m_session->runProblem().isEmpty());
        }

        QVERIFY(StatusNotifierHost::click(item(), u"Stop"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!m_session->capture().isRunning(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(centreOf(StatusNotifierHost::iconPixmap(item())).alpha(), 0,
                                  kWaitMs);
        QCOMPARE(tray_look::swatchFor(CaptureSession::RunState::Stopped, word), m_tray->swatch());
        QCOMPARE(labels(StatusNotifierHost::menu(item())).at(1), u"Start"_s);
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
        m_session->config().setKeepRunningInTray(keep);
        QPointer<MainWindow> window = new MainWindow(*m_session);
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
