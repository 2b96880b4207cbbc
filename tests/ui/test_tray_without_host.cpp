// The tray icon on a desktop without a tray: a bare X server, no StatusNotifierWatcher on the
// session's bus. Nothing fails and nothing is said more than once while the session captures and
// the icon changes; the menu still drives the session; and closing the window ends the program,
// even with the option to keep it in the tray ticked, so it is never left running unseen.
#include "app/main_window.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

// Every message Qt or the program sends to its log, as the user would read them on the console.
QMutex g_messagesMutex;
QStringList g_messages;
void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&g_messagesMutex);
    g_messages << message;
}

QStringList repeatedLines(const QStringList& lines) {
    QStringList repeated;
    for (const QString& line : lines) {
        if (lines.count(line) > 1 && !repeated.contains(line))
            repeated << line;
    }
    return repeated;
}

} // namespace

class TestTrayWithoutHost : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    std::shared_ptr<FixedPictureSource> m_source;
    std::unique_ptr<ChartSet> m_charts;
    CaptureSession& session() const { return m_charts->chart(0); }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("needs a session bus and an X server without a tray: scripts/isolated-session");
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        m_source = std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
        m_charts = std::make_unique<ChartSet>(m_source, backendScreenLister(m_source));
        Config& config = session().config();
        useLocalServer(config, m_server->baseUrl());
        config.setRegionX(10);
        config.setRegionY(10);
        config.setRegionW(64);
        config.setRegionH(48);
    }

    // Shown anyway, it is not really shown; the words come and go, the menu starts and stops.
    void quietAndWorking() {
        StdoutCapture out;
        const QtMessageHandler previous = qInstallMessageHandler(collect);
        {
            TrayIcon tray(*m_charts);
            tray.show();
            QVERIFY(!tray.isShown());
            QVERIFY(tray.startStopAction()->isEnabled());
            tray.startStopAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(session().capture().isRunning(), kWaitMs);
            QCOMPARE(tray.startStopAction()->text(), u"Stop"_s);
            // The built-in answers go round BUY, SELL, HOLD: each mark at least once.
            QSet<int> seen;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    const tray_look::Shape shape = tray.mark().shape;
                    if (shape != tray_look::Shape::Dot) // before the first reply
                        seen << int(shape);
                    return seen.size() >= 3;
                }(),
                kWaitMs);
            tray.startStopAction()->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(!session().capture().isRunning(), kWaitMs);
            QCOMPARE(tray.mark().shape, tray_look::Shape::Ring);
            QCOMPARE(tray.startStopAction()->text(), u"Start"_s);
        }
        qInstallMessageHandler(previous);
        const QStringList console = QString::fromUtf8(out.text()).split(u'\n', Qt::SkipEmptyParts);
        QMutexLocker lock(&g_messagesMutex);
        QVERIFY2(repeatedLines(g_messages + console).isEmpty(),
                 qPrintable(repeatedLines(g_messages + console).join(u'\n')));
    }

    // Last: it ends the application's event loop.
    void closingTheWindowEndsTheProgram() {
        Config().setKeepRunningInTray(true);
        TrayIcon tray(*m_charts);
        tray.show();
        QPointer<MainWindow> window = new MainWindow(*m_charts);
        window->setTray(&tray);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        bool timedOut = false;
        QTimer::singleShot(0, window, [&] { window->close(); });
        QTimer::singleShot(kWaitMs, qApp, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        QVERIFY(!timedOut);
        QVERIFY(!window);
    }
};

SOVRA_TEST_MAIN(QApplication, TestTrayWithoutHost)
#include "test_tray_without_host.moc"
