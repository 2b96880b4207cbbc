// Picking the region inside a window with the real pointer, on the session's X server with a real
// window manager (support/window-manager-session): the panel steps aside, the window under the
// pointer is outlined and named, a drag inside it anchors the region to it, the panel names the
// window, and Start uploads exactly that part of it wherever it goes; minimised, the panel says in
// red that nothing is sent. A chart added in a window is named after the window's chart, and the
// picker opens on a chart's region inside its window; the panel comes back where it stood.
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "settings/window_identity.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/chart_name_dialog.h"
#include "ui/content_view.h"
#include "ui/panel_style.h"
#include "ui/region_picker.h"
#include "ui/region_picker_window.h"
#include "ui_driver.h"
#include "x11_test_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

// Upper limit for each polled wait; a wait ends as soon as its condition holds, so a passing run
// does not spend it.
constexpr int kWaitMs = 20000;

// True only if the tool started, ended within ten seconds, did not crash and returned 0. It blocks
// without running the event loop, so the panel handles the resulting X events only in the waits
// that follow.
bool xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.start(u"xdotool"_s, arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// Two separate arguments, x then y, to be spliced in after a "mousemove" word.
QStringList at(QPoint point) {
    return {QString::number(point.x()), QString::number(point.y())};
}

} // namespace

class TestWindowPick : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    // Declared after the server, so that it is also destroyed before the server whose URL it is
    // given.
    std::unique_ptr<ContentView> m_panel;

    // A null image while nothing has arrived, which lets callers poll it from the start. Every
    // upload is brought to RGB32 because QImage equality takes the pixel format into account.
    QImage lastUpload() const {
        const QList<ReceivedRequest> received = m_server->received();
        return received.isEmpty() ? QImage()
                                  : pictures::uploadedImage(received.last().body)
                                        .convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
    }

    // Qt Test calls this even when a check failed and left the case early, so no panel keeps
    // running into the next case.
    void cleanup() {
        m_panel.reset();
        m_server.reset();
    }

    // Follows one region from hovering through dragging, uploading, moving and minimising to
    // restoring. Each stage relies on the state left by the one before.
    void aDragInsideAWindowCapturesThatWindow() {
        if (QGuiApplication::primaryScreen()->devicePixelRatio() != 1.0)
            QSKIP("the window's pixels are its points at scale 1");
        X11TestWindow::Options options;
        options.instanceName = u"terminal64.exe"_s;
        options.className = u"terminal64.exe"_s;
        options.title = u"EURUSD,H1"_s;
        // The window covers x 700 to 1099 and y 250 to 549; the pointer positions and expected
        // regions below are worked out from this corner.
        options.position = QPoint(700, 250);
        options.picture = pictures::unique(QSize(400, 300));
        X11TestWindow chart(options);
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));

        m_panel = std::make_unique<ContentView>();
        m_panel->move(20, 20);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
        retype(find<QLineEdit>(m_panel.get(), u"Server URL"_s), m_server->baseUrl().toString());
        retype(find<QLineEdit>(m_panel.get(), u"Account ID"_s), u"acct-7"_s);
        retype(find<QLineEdit>(m_panel.get(), u"API Key"_s), testApiKey());
        retype(find<QLineEdit>(m_panel.get(), u"Interval"_s), u"0.5"_s);
        // Return makes the last field report that editing is finished; the earlier fields lose the
        // focus when the next one is clicked.
        QTest::keyClick(find<QLineEdit>(m_panel.get(), u"Interval"_s), Qt::Key_Return);

        click(find<QAbstractButton>(m_panel.get(), u"Select Region with Mouse"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->picker(), kWaitMs);
        RegionPickerWindow* picker = m_panel->picker()->windowOn(QGuiApplication::primaryScreen());
        QVERIFY(picker);
        QVERIFY(QTest::qWaitForWindowExposed(picker));

        // Before the press: the window under the pointer is the one outlined and named.
        QVERIFY(xdotool(QStringList{u"mousemove"_s} + at(QPoint(900, 400))));
        // The point (900, 400) lies inside the chart window. The hover is polled because the
        // pointer event arrives through the X server after xdotool has ended.
        QTRY_VERIFY_WITH_TIMEOUT(picker->hoveredWindow(), kWaitMs);
        QCOMPARE(picker->hoveredWindow()->info.id, chart.id());
        QCOMPARE(picker->hoveredWindow()->info.title, u"EURUSD,H1"_s);

        const QPoint from(720, 280);
        const QPoint to(900, 430);
        // The button is left down here so that the readout can be checked in mid-drag. The stop at
        // 40, 30 from the start gives the picker a movement on the way, not just one jump to the
        // end.
        QVERIFY(xdotool(QStringList{u"mousemove"_s} + at(from) +
                        QStringList{u"mousedown"_s, u"1"_s, u"mousemove"_s} +
                        at(from + QPoint(40, 30)) + QStringList{u"mousemove"_s} + at(to)));
        // The size is the drag's extent: 900 - 720 = 180 and 430 - 280 = 150.
        QTRY_COMPARE_WITH_TIMEOUT(picker->readoutText(), u"180 \u00D7 150 in EURUSD,H1"_s, kWaitMs);
        QVERIFY(xdotool({u"mouseup"_s, u"1"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->picker(), kWaitMs);
        QTRY_VERIFY(m_panel->isVisible());

        const Config& config = m_panel->config();
        // The stored corner is relative to the window: 720 - 700 = 20 and 280 - 250 = 30.
        QCOMPARE(config.regionRect(), QRectF(20, 30, 180, 150));
        const auto stored = readWindowIdentity(config.regionWindow().value_or(QString()));
        // Checked before std::get, which throws if the variant holds the other alternative.
        QVERIFY(std::holds_alternative<WindowIdentity>(stored));
        QCOMPARE(std::get<WindowIdentity>(stored).id, chart.id());
        QCOMPARE(label(m_panel.get(), u"regionWindow"_s)->text(), u"In the window 'EURUSD,H1'"_s);

        const QImage part = options.picture.copy(QRect(20, 30, 180, 150));
        click(find<QAbstractButton>(m_panel.get(), u"Start"_s));
        QTRY_COMPARE_WITH_TIMEOUT(lastUpload(), part, kWaitMs);
        // Moved under the panel itself: still the window's own picture.
        QVERIFY(chart.move(QPoint(60, 80)));
        // The panel was placed at (20, 20) and the chart is now at (60, 80), so the two overlap
        // with the panel on top. A plain copy of the screen would show the panel in the region.
        m_panel->raise();
        // Two further uploads are awaited, since the first may come from a grab begun before the
        // panel was raised. With 3 seen, the wait ends at 5.
        const qsizetype seen = m_server->received().size();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->received().size() > seen + 1, kWaitMs);
        QCOMPARE(lastUpload(), part);

        QVERIFY(chart.iconify());
        QLabel* notice = label(m_panel.get(), u"regionWarning"_s);
        QTRY_COMPARE_WITH_TIMEOUT(notice->text(),
                                  u"The chart window 'EURUSD,H1' is minimised: nothing is sent. "
                                  u"Restore the window or pick the region again."_s,
                                  kWaitMs);
        // The text alone would not prove that the notice is shown, as a hidden label keeps its
        // text too.
        QVERIFY(!notice->isHidden());
        QCOMPARE(textColour(notice), panel_style::red());
        QVERIFY(chart.restore());
        QTRY_VERIFY_WITH_TIMEOUT(notice->isHidden(), kWaitMs);
        click(find<QAbstractButton>(m_panel.get(), u"Stop"_s));
    }

    // Named after the window the region lies in, or, a rectangle of the screen, the one under it.
    void aChartAddedInAWindowIsNamedAfterItsChart_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<bool>("inWindow");
        QTest::newRow("in the window") << QPoint(720, 280) << true;
        // This start is left of and above the window's corner at (700, 250), yet the drag ends
        // inside the window and so covers part of it.
        QTest::newRow("on the screen, over the window") << QPoint(650, 200) << false;
    }

    void aChartAddedInAWindowIsNamedAfterItsChart() {
        QFETCH(QPoint, from);
        QFETCH(bool, inWindow);
        if (QGuiApplication::primaryScreen()->devicePixelRatio() != 1.0)
            QSKIP("the window's pixels are its points at scale 1");
        X11TestWindow::Options options;
        options.instanceName = u"terminal64.exe"_s;
        options.className = u"terminal64.exe"_s;
        // The expected name is taken from the bracketed part alone, with an underscore for the
        // comma: GBPUSD_M15.
        options.title = u"12345678 - Broker: Demo Account - [GBPUSD,M15]"_s;
        options.position = QPoint(700, 250);
        options.picture = pictures::unique(QSize(400, 300));
        X11TestWindow chart(options);
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));

        m_panel = std::make_unique<ContentView>();
        m_panel->move(20, 20);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
        QTRY_VERIFY(m_panel->pos() != QPoint()); // placed by the window manager
        // Read only after the placement, because this position is what the panel must return to
        // after each use of the picker.
        const QPoint where = m_panel->pos();

        click(m_panel->addChartButton());
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->picker(), kWaitMs);
        RegionPickerWindow* picker = m_panel->picker()->windowOn(QGuiApplication::primaryScreen());
        QVERIFY(picker);
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        const QPoint to(900, 430);
        // Press, moves and release go in one call, as nothing is checked during this drag.
        QVERIFY(xdotool(QStringList{u"mousemove"_s} + at(from) +
                        QStringList{u"mousedown"_s, u"1"_s, u"mousemove"_s} +
                        at(from + QPoint(40, 30)) + QStringList{u"mousemove"_s} + at(to) +
                        QStringList{u"mouseup"_s, u"1"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->nameDialog(), kWaitMs);
        // The name is already proposed when the dialog opens; OK accepts it unchanged.
        QCOMPARE(m_panel->nameDialog()->name(), u"GBPUSD_M15"_s);
        click(m_panel->nameDialog()->okButton());
        QTRY_VERIFY(!m_panel->nameDialog());
        // Polled because the window manager may apply the move some time after the dialog has
        // gone.
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->pos(), where, kWaitMs);

        ChartSet& charts = m_panel->charts();
        // The chart the panel began with is at index 0; the added one is at index 1 and becomes
        // the selected one.
        QCOMPARE(charts.count(), 2);
        const Config& added = charts.chart(1).config();
        QCOMPARE(m_panel->selectedChart(), 1);
        if (!inWindow) {
            // A region on the screen keeps screen coordinates: corner (650, 200), size 250 by 230.
            // It has no window to follow, but its anchor still records the chart window's id.
            QCOMPARE(added.regionRect(), QRectF(from, to));
            QVERIFY(!added.regionWindow());
            QCOMPARE(added.regionAnchor(), chart.id());
            return;
        }
        QCOMPARE(added.regionRect(), QRectF(20, 30, 180, 150));
        const auto stored = readWindowIdentity(added.regionWindow().value_or(QString()));
        QVERIFY(std::holds_alternative<WindowIdentity>(stored));
        QCOMPARE(std::get<WindowIdentity>(stored).id, chart.id());
        QCOMPARE(label(m_panel.get(), u"regionWindow"_s)->text(),
                 u"In the window '12345678 - Broker: Demo Account - [GBPUSD,M15]'"_s);

        // Picked again, the region is outlined where it lies in its window, named for it.
        QVERIFY(chart.move(QPoint(760, 300)));
        click(find<QAbstractButton>(m_panel.get(), u"Select Region with Mouse"_s));
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->picker(), kWaitMs);
        picker = m_panel->picker()->windowOn(QGuiApplication::primaryScreen());
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        QVERIFY(picker->region());
        // The window's new corner plus the stored offset: 760 + 20 = 780 and 300 + 30 = 330.
        QCOMPARE(*picker->region(), QRectF(780, 330, 180, 150));
        QCOMPARE(picker->readoutText(),
                 u"180 \u00D7 150 in 12345678 - Broker: Demo Account - [GBPUSD,M15]"_s);
        // Leaving with Escape must bring the panel back and keep the stored region as it was,
        // which the last two checks confirm.
        QTest::keyClick(picker, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->picker(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel->pos(), where, kWaitMs);
        QCOMPARE(charts.chart(1).config().regionRect(), QRectF(20, 30, 180, 150));
    }
};

SOVRA_TEST_MAIN(QApplication, TestWindowPick)
#include "test_window_pick.moc"
