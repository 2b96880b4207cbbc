// The panel of several charts on Qt's offscreen platform with the screen of a small laptop
// (laptop_screen.json), over a desktop that is one picture and the local analysis server: the
// tabs, adding a chart through the picker and the name dialog, renaming and removing while the
// charts run, the parts that follow the chart chosen, and that sixteen charts fit the panel.
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture/signal_timeline.h"
#include "core/chart_name.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "terminals/signal_write.h"
#include "terminals/status_file.h"
#include "ui/chart_name_dialog.h"
#include "ui/chart_tabs.h"
#include "ui/content_view.h"
#include "ui/eliding_label.h"
#include "ui/frame_preview.h"
#include "ui/notice_list.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/region_picker.h"
#include "ui/region_picker_window.h"
#include "ui/signal_readout.h"
#include "ui/timeline_strip.h"
#include "ui_driver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

constexpr int kWaitMs = 20000;

// The laptop's one display, painted in bands so every region sends a picture of its own.
QImage desktopPicture() {
    QImage desktop(1366, 768, QImage::Format_RGB32);
    for (int y = 0; y < desktop.height(); ++y)
        for (int x = 0; x < desktop.width(); ++x)
            desktop.setPixel(x, y, qRgb(x % 256, y % 256, (x / 7 + y / 5) % 256));
    return desktop;
}

QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The chart's status file in the program's own folder.
QString ownStatusFile(const QString& chartName) {
    const QString own = QFileInfo(SignalFile::defaultPath()).absolutePath();
    return QFile::decodeName(
        statusFileBeside(QFile::encodeName(own) + '/' + chartSignalFileName(chartName)));
}

void placeRegion(Config& config, const QRectF& region) {
    config.setRegionX(region.x());
    config.setRegionY(region.y());
    config.setRegionW(region.width());
    config.setRegionH(region.height());
}

} // namespace

class TestChartTabs : public QObject {
    Q_OBJECT

    std::shared_ptr<FixedPictureSource> m_source;
    std::unique_ptr<LocalAnalysisServer> m_server;
    std::unique_ptr<ChartSet> m_charts;
    std::unique_ptr<ContentView> m_panel;

    // The panel of the charts the settings hold; with the local server, Start can start them.
    void openPanel(bool withServer = false) {
        if (withServer) {
            Config shared;
            useLocalServer(shared, m_server->baseUrl(), 0.2);
        }
        m_charts = std::make_unique<ChartSet>(m_source, backendScreenLister(m_source));
        m_panel = std::make_unique<ContentView>(*m_charts);
        m_panel->move(30, 20);
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    }

    // Adds charts named after their number, each with a region of its own, the way the lead's
    // ChartSet stores one.
    void addCharts(int upTo) {
        for (int number = m_charts->count() + 1; number <= upTo; ++number) {
            const auto added = m_charts->addChart(u"C%1_H1"_s.arg(number), [number](Config& c) {
                placeRegion(c, QRectF(10 * number, 20, 120, 80));
                c.setIntervalSec(0.2);
            });
            QVERIFY(std::holds_alternative<CaptureSession*>(added));
        }
    }

    // "+", then a drag on the picker from press to release, in the screen's points.
    void pickNewChart(QPoint press, QPoint release) {
        click(m_panel->addChartButton());
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->picker(), kWaitMs);
        RegionPickerWindow* window = m_panel->picker()->windowOn(QGuiApplication::primaryScreen());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::mousePress(window, Qt::LeftButton, {}, press);
        QTest::mouseMove(window, press + QPoint(20, 20));
        QTest::mouseMove(window, release);
        QTest::mouseRelease(window, Qt::LeftButton, {}, release);
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->nameDialog(), kWaitMs);
        QVERIFY(QTest::qWaitForWindowExposed(m_panel->nameDialog()));
        QVERIFY(m_panel->isVisible()); // back, with the dialog on it
    }

    void shoot(const QString& name, QWidget* what = nullptr) {
        const QString folder = qEnvironmentVariable("SOVRA_PANEL_SHOTS");
        if (folder.isEmpty()) // for a look by eye
            return;
        QDir().mkpath(folder);
        rendered(what ? what : m_panel.get()).save(folder + u'/' + name);
    }

    QMenu* menuOf(int index) { return m_panel->tabs()->menuFor(index); }
    QAction* action(QMenu* menu, const QString& text) {
        for (QAction* each : menu->actions())
            if (each->text() == text)
                return each;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), u"offscreen"_s);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1366, 768));
        m_source = std::make_shared<FixedPictureSource>(
            desktopPicture(), QList<DisplayInfo>{{u"eDP-1"_s, QRect(0, 0, 1366, 768)}});
    }

    void init() {
        TestHome::clearSettings();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup() {
        m_panel.reset();
        if (m_charts)
            m_charts->stop();
        m_charts.reset();
        m_server.reset();
    }

    // One chart: no row of tabs, only the "+" at the right end of the title's line.
    void oneChartLooksAsBefore() {
        openPanel();
        QVERIFY(!m_panel->tabs()->isVisible());
        QAbstractButton* plus = m_panel->addChartButton();
        QVERIFY(plus->isVisible());
        QCOMPARE(plus->text(), u"+"_s);
        QLabel* title = nullptr;
        for (QLabel* each : m_panel->findChildren<QLabel*>())
            if (each->text().startsWith(u"SOVRA Capture"_s))
                title = each;
        QVERIFY(title);
        const QRect titleBox(title->mapTo(m_panel.get(), QPoint()), title->size());
        const QRect plusBox(plus->mapTo(m_panel.get(), QPoint()), plus->size());
        QVERIFY(plusBox.center().y() >= titleBox.top() &&
                plusBox.center().y() <= titleBox.bottom());
        QVERIFY(plusBox.left() > titleBox.right());
        QVERIFY(plusBox.right() <= m_panel->width());
        QCOMPARE(m_panel->size(), QSize(600, 690));
        QVERIFY(m_panel->findChild<NoticeList*>()->isVisible());
        shoot(u"one.png"_s);
    }

    // "+" picks the region as the one chart's pick does, then asks for the name; OK adds the chart
    // with the region picked, and its tab is chosen.
    void addingAChartThroughTheDialog() {
        openPanel();
        placeRegion(m_charts->config(), QRectF(15, 25, 200, 100));
        m_charts->config().setIntervalSec(2.5);
        pickNewChart(QPoint(300, 200), QPoint(520, 330));
        ChartNameDialog* dialog = m_panel->nameDialog();
        // No window under the region: nothing to name it after.
        QCOMPARE(dialog->name(), proposedChartName(QString(), m_charts->names()));
        QVERIFY(dialog->okButton()->isEnabled());
        QCOMPARE(m_charts->count(), 1); // nothing before OK
        retype(dialog->field(), u"EURUSD_H1"_s);
        click(dialog->okButton());
        QTRY_VERIFY(!m_panel->nameDialog());

        QCOMPARE(m_charts->count(), 2);
        CaptureSession& added = m_charts->chart(1);
        QCOMPARE(added.chartName(), u"EURUSD_H1"_s);
        QCOMPARE(added.config().regionRect(), QRectF(300, 200, 220, 130));
        QCOMPARE(added.config().regionDisplay(), u"eDP-1"_s);
        QCOMPARE(added.config().intervalSec(), 2.5);
        // The first chart's region is its own still.
        QCOMPARE(m_charts->chart(0).config().regionRect(), QRectF(15, 25, 200, 100));
        QVERIFY(m_panel->tabs()->isVisible());
        QCOMPARE(m_panel->selectedChart(), 1);
        QCOMPARE(m_panel->tabs()->tabBar()->tabText(1), u"EURUSD_H1"_s);
        QCOMPARE(&m_panel->readout()->session(), &added);
        QVERIFY(showsLabel(u"X: 300"_s));
        // The scratch group the pick went to is gone from the settings.
        QTRY_VERIFY(!TestHome::settingsText().contains("new_chart_target"));

        // Cancelled after the pick: nothing is added.
        pickNewChart(QPoint(100, 100), QPoint(300, 250));
        m_panel->nameDialog()->reject();
        QTRY_VERIFY(!m_panel->nameDialog());
        QCOMPARE(m_charts->count(), 2);
        // Cancelled in the picker: no dialog, nothing added.
        click(m_panel->addChartButton());
        QTRY_VERIFY_WITH_TIMEOUT(m_panel->picker(), kWaitMs);
        RegionPickerWindow* window = m_panel->picker()->windowOn(QGuiApplication::primaryScreen());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_panel->picker(), kWaitMs);
        QTRY_VERIFY(m_panel->isVisible());
        QVERIFY(!m_panel->nameDialog());
        QCOMPARE(m_charts->count(), 2);
        QTRY_VERIFY(!TestHome::settingsText().contains("new_chart_target"));
    }

    // The dialog refuses a name the terminal's side could not use, saying why, while it is typed;
    // neither OK nor Return gets it through.
    void badNamesAreRefusedInTheDialog_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << u"EUR/USD"_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("space") << u"EURUSD H1"_s;
        QTest::newRow("65 characters") << QString(65, u'A');
        QTest::newRow("taken, in another case") << u"gbpusd_m5"_s;
        QTest::newRow("empty") << QString();
    }

    void badNamesAreRefusedInTheDialog() {
        QFETCH(QString, name);
        openPanel();
        addCharts(1);
        QVERIFY(std::holds_alternative<CaptureSession*>(m_charts->addChart(u"GBPUSD_M5"_s)));
        pickNewChart(QPoint(200, 200), QPoint(400, 300));
        ChartNameDialog* dialog = m_panel->nameDialog();
        retype(dialog->field(), name);
        const QString reason = m_charts->nameProblem(name);
        QVERIFY(!reason.isEmpty());
        QCOMPARE(dialog->problemText(), reason);
        auto* shown = dialog->findChild<QLabel*>(u"chartNameProblem"_s);
        QVERIFY(shown->isVisible());
        QCOMPARE(textColour(shown), panel_style::red());
        QVERIFY(!dialog->okButton()->isEnabled());
        if (name.contains(u'/'))
            shoot(u"name-dialog.png"_s, dialog);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QVERIFY(m_panel->nameDialog()); // still asking
        QCOMPARE(m_charts->count(), 2);
        // Mended, it goes through; the reason goes.
        retype(dialog->field(), u"EURUSD_H4"_s);
        QVERIFY(shown->isHidden());
        QVERIFY(dialog->okButton()->isEnabled());
        dialog->reject();
        QTRY_VERIFY(!m_panel->nameDialog());
        QCOMPARE(m_charts->count(), 2);
    }

    // While the charts run: a tab renamed through its menu, a chart removed after the question,
    // its status file left saying stopped, and the others running on.
    void renameAndRemoveWhileRunning() {
        openPanel(true);
        placeRegion(m_charts->config(), QRectF(0, 0, 100, 60));
        addCharts(3);
        m_panel->selectChart(2);
        click(find<QAbstractButton>(m_panel.get(), u"Start"_s));
        for (CaptureSession* chart : m_charts->charts())
            QTRY_VERIFY_WITH_TIMEOUT(chart->capture().screenshotCount() > 0, kWaitMs);
        shoot(u"three.png"_s);

        // Added while the others run: it runs at once, with the region picked.
        pickNewChart(QPoint(600, 400), QPoint(700, 470));
        retype(m_panel->nameDialog()->field(), u"USDJPY_D1"_s);
        click(m_panel->nameDialog()->okButton());
        QTRY_VERIFY(!m_panel->nameDialog());
        QCOMPARE(m_charts->count(), 4);
        CaptureSession& late = m_charts->chart(3);
        QCOMPARE(late.config().regionRect(), QRectF(600, 400, 100, 70));
        QTRY_VERIFY_WITH_TIMEOUT(late.capture().screenshotCount() > 0, kWaitMs);
        QCOMPARE(m_panel->selectedChart(), 3);
        m_panel->selectChart(2);

        // The first chart cannot go, and the menu says why.
        QAction* removeFirst = action(menuOf(0), u"Remove\u2026"_s);
        QVERIFY(removeFirst);
        QVERIFY(!removeFirst->isEnabled());
        QVERIFY(!removeFirst->toolTip().isEmpty());

        action(menuOf(1), u"Rename\u2026"_s)->trigger();
        QTRY_VERIFY(m_panel->nameDialog());
        ChartNameDialog* dialog = m_panel->nameDialog();
        QCOMPARE(dialog->name(), u"C2_H1"_s);
        retype(dialog->field(), u"c3_h1"_s); // the third's, in another case
        QVERIFY(!dialog->okButton()->isEnabled());
        QCOMPARE(dialog->problemText(), m_charts->nameProblem(u"c3_h1"_s, 1));
        retype(dialog->field(), u"XAUUSD_M15"_s);
        click(dialog->okButton());
        QTRY_VERIFY(!m_panel->nameDialog());
        QCOMPARE(m_charts->chart(1).chartName(), u"XAUUSD_M15"_s);
        QCOMPARE(m_panel->tabs()->tabBar()->tabText(1), u"XAUUSD_M15"_s);
        QCOMPARE(m_panel->selectedChart(), 2); // the chosen chart stays chosen

        // The chosen chart removed: the panel shows the first.
        action(menuOf(2), u"Remove\u2026"_s)->trigger();
        QTRY_VERIFY(m_panel->removeConfirmation());
        QMessageBox* ask = m_panel->removeConfirmation();
        QVERIFY(ask->text().contains(u"C3_H1"_s));
        QVERIFY(ask->informativeText().contains(u"sovra_signal_C3_H1.txt"_s));
        QVERIFY(ask->informativeText().contains(u"state=stopped"_s));
        click(find<QAbstractButton>(ask, u"Keep Chart"_s));
        QTRY_VERIFY(!m_panel->removeConfirmation());
        QCOMPARE(m_charts->count(), 4);
        action(menuOf(2), u"Remove\u2026"_s)->trigger();
        QTRY_VERIFY(m_panel->removeConfirmation());
        click(find<QAbstractButton>(m_panel->removeConfirmation(), u"Remove Chart"_s));
        QTRY_VERIFY(!m_panel->removeConfirmation());
        QCOMPARE(m_charts->names(),
                 (QStringList{m_charts->chart(0).chartName(), u"XAUUSD_M15"_s, u"USDJPY_D1"_s}));
        QCOMPARE(m_panel->selectedChart(), 0);
        QCOMPARE(&m_panel->readout()->session(), &m_charts->chart(0));
        QTRY_VERIFY_WITH_TIMEOUT(fileText(ownStatusFile(u"C3_H1"_s)).contains("state=stopped"),
                                 kWaitMs);
        for (CaptureSession* chart : m_charts->charts()) {
            QVERIFY(chart->capture().isRunning());
            const int seen = chart->capture().screenshotCount();
            QTRY_VERIFY_WITH_TIMEOUT(chart->capture().screenshotCount() > seen, kWaitMs);
        }
        QCOMPARE(find<QAbstractButton>(m_panel.get(), u"Stop"_s)->isEnabled(), true);
        click(find<QAbstractButton>(m_panel.get(), u"Stop"_s));
        for (CaptureSession* chart : m_charts->charts())
            QVERIFY(!chart->capture().isRunning());
    }

    // A tab chosen: the readout, the strip, the region, the interval and the preview are that
    // chart's; the line beside the word says where its word went.
    void switchingTabsRebindsThePanel() {
        openPanel(true);
        placeRegion(m_charts->config(), QRectF(0, 0, 100, 60));
        addCharts(2);
        m_charts->chart(1).config().setIntervalSec(4);
        click(find<QAbstractButton>(m_panel.get(), u"Start"_s));
        for (CaptureSession* chart : m_charts->charts())
            QTRY_VERIFY_WITH_TIMEOUT(!chart->capture().lastFrame().isNull(), kWaitMs);

        for (int index : {1, 0, 1}) {
            QTabBar* bar = m_panel->tabs()->tabBar();
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
            QCOMPARE(m_panel->selectedChart(), index);
            CaptureSession& chart = m_charts->chart(index);
            QCOMPARE(&m_panel->readout()->session(), &chart);
            QCOMPARE(&m_panel->strip()->timeline(), &chart.timeline());
            QCOMPARE(&m_panel->config(), &chart.config());
            QVERIFY(showsLabel(u"X: "_s + QString::number(chart.config().regionX())));
            QCOMPARE(find<QLineEdit>(m_panel.get(), u"Interval"_s)->text(),
                     index == 1 ? u"4"_s : u"0.2"_s);
            QTRY_COMPARE_WITH_TIMEOUT(m_panel->preview()->frame().size(),
                                      chart.capture().lastFrame().size(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                label(m_panel.get(), u"signalWritten"_s)->text().startsWith(u"Written to ~/"_s),
                kWaitMs);
            QCOMPARE(m_panel->tabs()->wordText(index), chart.signalWord());
        }
        // The interval typed is the chosen chart's alone.
        retype(find<QLineEdit>(m_panel.get(), u"Interval"_s), u"6"_s);
        QTest::keyClick(find<QLineEdit>(m_panel.get(), u"Interval"_s), Qt::Key_Return);
        QCOMPARE(m_charts->chart(1).config().intervalSec(), 6.0);
        QCOMPARE(m_charts->chart(0).config().intervalSec(), 0.2);

        // The full-size preview follows the chosen chart's frames, names their time, and Escape
        // closes it.
        QTest::mouseClick(m_panel->preview(), Qt::LeftButton);
        QWidget* full = m_panel->preview()->fullSizeWindow();
        QVERIFY(full);
        QVERIFY(QTest::qWaitForWindowExposed(full));
        const QString firstTitle = full->windowTitle();
        QVERIFY2(firstTitle.contains(u" \u00B7 "_s), qPrintable(firstTitle));
        QTRY_VERIFY_WITH_TIMEOUT(full->windowTitle() != firstTitle, kWaitMs); // a later frame
        const auto shownFrame = [full] {
            return full->findChild<QLabel*>()->pixmap().toImage().convertToFormat(
                QImage::Format_RGB32);
        };
        QImage other(1366, 768, QImage::Format_RGB32);
        other.fill(Qt::darkMagenta);
        m_source->setDesktop(other);
        QImage expected(m_charts->chart(1).config().regionRect().size().toSize(),
                        QImage::Format_RGB32);
        expected.fill(Qt::darkMagenta);
        QTRY_COMPARE_WITH_TIMEOUT(shownFrame(), expected, kWaitMs);
        m_source->setDesktop(desktopPicture());
        QTest::keyClick(full, Qt::Key_Escape);
        QTRY_VERIFY(!m_panel->preview()->fullSizeWindow());
        // Stopped, no tab's word reads as live.
        for (int index : {0, 1})
            QCOMPARE(m_panel->tabs()->wordColour(index),
                     panel_text::signalColour(m_charts->chart(index).signalWord()));
        click(find<QAbstractButton>(m_panel.get(), u"Stop"_s));
        for (int index : {0, 1})
            QVERIFY(m_panel->tabs()->wordColour(index) !=
                    panel_text::signalColour(m_charts->chart(index).signalWord()));
    }

    // Sixteen charts: the tabs scroll, the panel keeps its size on a 1366 x 768 screen, "+" can
    // add no more.
    void sixteenChartsFit() {
        openPanel();
        addCharts(kMaxCharts);
        QCOMPARE(m_charts->count(), kMaxCharts);
        QCOMPARE(m_panel->size(), QSize(600, 690));
        QTabBar* bar = m_panel->tabs()->tabBar();
        QCOMPARE(bar->count(), kMaxCharts);
        QVERIFY(bar->usesScrollButtons());
        const QRect row(bar->mapTo(m_panel.get(), QPoint()), bar->size());
        QVERIFY(QRect(QPoint(), m_panel->size()).contains(row));
        QVERIFY(m_panel->findChild<NoticeList*>()->isVisible());
        QVERIFY(m_panel->strip()->isVisible());
        QVERIFY(!m_panel->addChartButton()->isEnabled());
        QVERIFY(!m_panel->addChartButton()->toolTip().isEmpty());
        // The last tab can be reached and chosen.
        bar->setCurrentIndex(kMaxCharts - 1);
        QCOMPARE(m_panel->selectedChart(), kMaxCharts - 1);
        shoot(u"sixteen.png"_s);
    }

    // A chart the settings name but cannot run is one red notice.
    void disabledChartsAreNoticed() {
        TestHome::writeSettingsText(
            "[chart_2]\nname=EUR/USD\n[chart_3]\nname=GOLD\nregion_x=wide\n");
        openPanel();
        const QStringList disabled = m_charts->disabledCharts();
        QCOMPARE(disabled.size(), 2);
        const NoticeList* notices = m_panel->findChild<NoticeList*>();
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(notices->text(u"disabledChart%1"_s.arg(i + 1)), disabled[i]);
            QCOMPARE(textColour(label(m_panel.get(), u"disabledChart%1"_s.arg(i + 1))),
                     panel_style::red());
        }
        QVERIFY(notices->shownTexts().contains(disabled[0]));
    }

    // With several charts the panel offers the board; with one, its own word is the board.
    void theBoardIsAskedFor() {
        openPanel();
        auto* board = m_panel->findChild<QAbstractButton*>(u"showBoard"_s);
        QVERIFY(board);
        QVERIFY(!board->isVisible());
        QVERIFY(std::holds_alternative<CaptureSession*>(m_charts->addChart(u"GBPUSD_M5"_s)));
        QTRY_VERIFY(board->isVisible());
        QSignalSpy asked(m_panel.get(), &ContentView::signalBoardRequested);
        click(board);
        QCOMPARE(asked.size(), 1);
    }

private:
    bool showsLabel(const QString& text) const {
        for (const QLabel* shown : m_panel->findChildren<QLabel*>())
            if (shown->isVisible() && shown->text() == text)
                return true;
        qWarning("no label reads \"%s\"", qPrintable(text));
        return false;
    }
};

SOVRA_TEST_MAIN(QApplication, TestChartTabs)
#include "test_chart_tabs.moc"
