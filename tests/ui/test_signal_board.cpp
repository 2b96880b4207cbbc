// The signal board over three charts that capture a fixed picture against the local analysis
// server on 127.0.0.1, each a settings group of its own (the first chart's keys at the top): a row
// per chart with its own word, letter and state, following the charts as they are renamed, added
// and removed; and its place, its size and "Always on top" kept for the next board. With no
// panel anywhere: the board is a window of its own.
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
#include "ui/board_place.h"
#include "ui/chart_word.h"
#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/signal_board.h"
#include "ui/signal_board_row.h"
#include "ui/word_look.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

const QStringList kNames{u"EURUSD_H1"_s, u"GBPUSD_M5"_s, u"XAUUSD_H4"_s};

void setRegion(Config& chart) {
    chart.setRegionX(10);
    chart.setRegionY(10);
    chart.setRegionW(64);
    chart.setRegionH(48);
}

QStringList rowNames(const SignalBoard& board) {
    QStringList names;
    for (const SignalBoardRow* row : board.rows())
        names << row->name()->text();
    return names;
}

QColor textColour(const QWidget* widget) {
    return widget->palette().color(QPalette::WindowText);
}

// Whether the row shows its own chart's word as live: the word, its letter, its colour.
bool showsLiveWord(const SignalBoardRow* row) {
    static const QHash<QString, QString> letters{
        {u"BUY"_s, u"B"_s}, {u"SELL"_s, u"S"_s}, {u"HOLD"_s, u"H"_s}};
    const QString word = row->chart().signalWord();
    return letters.contains(word) && row->word()->text() == word &&
           row->letter()->text() == letters.value(word) &&
           textColour(row->word()) == panel_text::signalColour(word) &&
           row->letter()->palette().color(QPalette::Window) == panel_text::signalColour(word) &&
           !row->wordDimmed() && row->stateLine()->isHidden();
}

} // namespace

class TestSignalBoard : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    std::shared_ptr<FixedPictureSource> m_source;
    std::unique_ptr<ChartSet> m_charts;
    std::unique_ptr<SignalBoard> m_board;

    // The three charts, as the settings have them once addChart wrote the groups.
    void openCharts() {
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        m_charts = std::make_unique<ChartSet>(m_source, backendScreenLister(m_source));
        useLocalServer(m_charts->config(), m_server->baseUrl());
        setRegion(m_charts->config());
        QCOMPARE(m_charts->renameChart(0, kNames[0]), QString());
        for (const QString& name : kNames.mid(1))
            QVERIFY(std::holds_alternative<CaptureSession*>(m_charts->addChart(name, setRegion)));
        Config::waitForSavedSettings(); // the list of groups is read from the file
        QCOMPARE(Config::storedChartGroups(), (QStringList{u"chart_2"_s, u"chart_3"_s}));
    }

    SignalBoard& showBoard() {
        m_board = std::make_unique<SignalBoard>(*m_charts);
        m_board->bringToFront();
        [this] { QVERIFY(QTest::qWaitForWindowExposed(m_board.get())); }();
        return *m_board;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("shows windows on the screen: needs scripts/isolated-session");
        m_source = std::make_shared<FixedPictureSource>(pictures::solid(QSize(320, 200), Qt::gray));
    }

    void init() { openCharts(); }

    void cleanup() {
        m_board.reset();
        if (m_charts) {
            m_charts->stop();
            while (m_charts->count() > 1) // their settings groups go with them
                m_charts->removeChart(m_charts->count() - 1);
        }
        m_charts.reset();
        m_server.reset();
        m_source->setGrabError(std::nullopt);
        Config config;
        config.setSignalBoardGeometry(QString());
        config.setSignalBoardOnTop(false);
        Config::waitForSavedSettings(); // the next charts read their groups from the file
    }

    // A row per chart in the charts' order, each with its own chart's word, letter and colour
    // while it is live; a chart stopped alone shows its word dimmed with its state line; a server
    // gone shows on every row, in its colour, counting on by itself.
    void rowsShowEachChart() {
        SignalBoard& board = showBoard();
        QCOMPARE(rowNames(board), kNames);
        for (const SignalBoardRow* row : board.rows()) {
            QCOMPARE(row->word()->text(), u"\u2013"_s); // no word yet, and nothing stale
            QCOMPARE(row->letter()->text(), u"\u2013"_s);
            QVERIFY(!row->wordDimmed());
            QVERIFY(row->stateLine()->isHidden());
        }

        m_charts->start();
        for (int i = 0; i < 3; ++i) {
            QTRY_VERIFY_WITH_TIMEOUT(board.rows()[i]->chart().capture().isRunning(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(showsLiveWord(board.rows()[i]), kWaitMs);
            QCOMPARE(&board.rows()[i]->chart(), &m_charts->chart(i));
            QVERIFY2(
                QRegularExpression(u"^\\d+ s$"_s).match(board.rows()[i]->age()->text()).hasMatch(),
                qPrintable(board.rows()[i]->age()->text()));
        }

        CaptureSession& second = m_charts->chart(1);
        second.stop();
        const SignalBoardRow* stopped = board.rows()[1];
        QTRY_VERIFY_WITH_TIMEOUT(stopped->wordDimmed(), kWaitMs);
        QVERIFY(!stopped->stateLine()->isHidden());
        QCOMPARE(stopped->stateLine()->text(),
                 second.stateLineAt(QDateTime::currentMSecsSinceEpoch()));
        QVERIFY(stopped->stateLine()->text().startsWith(u"Stopped at "_s));
        const QString kept = chartWord(second).word;
        QCOMPARE(stopped->word()->text(), kept); // the word the terminal keeps
        const QColor background = stopped->palette().color(QPalette::Window);
        QCOMPARE(textColour(stopped->word()),
                 word_look::dimmed(panel_text::signalColour(kept), background));
        QCOMPARE(textColour(stopped->stateLine()), panel_style::secondaryText());
        QVERIFY(showsLiveWord(board.rows()[0]) || !board.rows()[0]->chart().capture().isRunning());

        m_server.reset(); // nobody answers at the address any more
        for (const int i : {0, 2}) {
            const SignalBoardRow* row = board.rows()[i];
            QTRY_COMPARE_WITH_TIMEOUT(row->chart().runState(), CaptureSession::RunState::NoReply,
                                      kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                row->stateLine()->text().startsWith(u"No answer from the server for"_s), kWaitMs);
            QVERIFY(row->wordDimmed());
            QVERIFY(!row->stateLine()->isHidden());
            QCOMPARE(textColour(row->stateLine()), panel_style::warning());
            const QString first = row->stateLine()->text();
            QTRY_VERIFY_WITH_TIMEOUT(row->stateLine()->text() != first, kWaitMs);
        }
        QVERIFY(board.rows()[1]->stateLine()->text().startsWith(u"Stopped at "_s));
    }

    // Renamed, added and removed charts show at once, each row on its own chart; removing one
    // while the board is open leaves the others' rows as they were.
    void followsTheCharts() {
        SignalBoard& board = showBoard();
        QCOMPARE(m_charts->renameChart(2, u"XAUUSD_M15"_s), QString());
        QCOMPARE(rowNames(board), (QStringList{kNames[0], kNames[1], u"XAUUSD_M15"_s}));
        QVERIFY(
            std::holds_alternative<CaptureSession*>(m_charts->addChart(u"USDJPY_M1"_s, setRegion)));
        QCOMPARE(rowNames(board),
                 (QStringList{kNames[0], kNames[1], u"XAUUSD_M15"_s, u"USDJPY_M1"_s}));
        m_charts->start();
        QTRY_VERIFY_WITH_TIMEOUT(showsLiveWord(board.rows()[3]), kWaitMs);
        m_charts->removeChart(1);
        QCOMPARE(rowNames(board), (QStringList{kNames[0], u"XAUUSD_M15"_s, u"USDJPY_M1"_s}));
        for (int i = 0; i < board.rows().size(); ++i) {
            QCOMPARE(&board.rows()[i]->chart(), &m_charts->chart(i));
            QTRY_VERIFY_WITH_TIMEOUT(showsLiveWord(board.rows()[i]), kWaitMs);
        }
        // A board made now starts with the charts as they are.
        m_board.reset();
        QCOMPARE(rowNames(showBoard()), (QStringList{kNames[0], u"XAUUSD_M15"_s, u"USDJPY_M1"_s}));
    }

    // Where the user leaves it, at the size given, staying on top when asked: so the next board
    // opens. Closing it hides it.
    void placeAndOnTopAreKept() {
        SignalBoard& board = showBoard();
        QVERIFY(!board.onTopBox()->isChecked());
        QVERIFY(!(board.windowFlags() & Qt::WindowStaysOnTopHint));
        board.move(100, 120);
        board.resize(300, 250);
        board.onTopBox()->click();
        QTRY_VERIFY(board.isVisible()); // shown again with the new flag
        QVERIFY(board.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(QTest::qWaitForWindowExposed(&board));
        QTRY_COMPARE(board.pos(), QPoint(100, 120));

        QVERIFY(board.close());
        QVERIFY(!board.isVisible());
        QCOMPARE(Config().signalBoardGeometry(), u"100,120,300,250"_s);
        QVERIFY(Config().signalBoardOnTop());

        m_board.reset();
        SignalBoard& next = showBoard();
        QCOMPARE(next.pos(), QPoint(100, 120));
        QCOMPARE(next.size(), QSize(300, 250));
        QVERIFY(next.onTopBox()->isChecked());
        QVERIFY(next.windowFlags() & Qt::WindowStaysOnTopHint);

        next.onTopBox()->click();
        QTRY_VERIFY(next.isVisible());
        QVERIFY(!(next.windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(!Config().signalBoardOnTop());
    }

    void opensAtItsOwnPlace_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("never placed") << QString() << false;
        QTest::newRow("a word") << u"left"_s << true;
        QTest::newRow("three numbers") << u"10,10,300"_s << true;
        QTest::newRow("five numbers") << u"10,10,300,200,1"_s << true;
        QTest::newRow("a fraction") << u"10,10.5,300,200"_s << true;
        QTest::newRow("no width") << u"10,10,0,200"_s << true;
        QTest::newRow("off every screen") << u"-5000,-5000,260,300"_s << false;
        QTest::newRow("below the screen") << u"100,5000,260,300"_s << false;
    }

    // A place that cannot be read or lies off the screens: at the top right of the screen, at the
    // width of the laptop's column, saying once why an unreadable one is not used; the stored text
    // stays until the board has a place of its own.
    void opensAtItsOwnPlace() {
        QFETCH(QString, stored);
        QFETCH(bool, unreadable);
        Config().setSignalBoardGeometry(stored);
        StdoutCapture out;
        m_board = std::make_unique<SignalBoard>(*m_charts);
        const QString console = QString::fromUtf8(out.text());
        QCOMPARE(console.contains(u"signal_board_geometry"_s), unreadable);
        if (unreadable)
            QVERIFY2(console.contains(stored), qPrintable(console));
        QCOMPARE(Config().signalBoardGeometry(), stored);
        m_board->bringToFront();
        QVERIFY(QTest::qWaitForWindowExposed(m_board.get()));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(m_board->width(), SignalBoard::kDefaultWidth);
        QVERIFY(area.contains(m_board->frameGeometry()));
        QVERIFY(m_board->frameGeometry().right() > area.center().x());
        QVERIFY(m_board->frameGeometry().top() < area.center().y());
    }

    // Sixteen charts at the default size: a list that scrolls, in a window that fits a 768-point
    // screen beside the terminal.
    void sixteenChartsScroll() {
        for (int i = 4; i <= 16; ++i)
            QVERIFY(std::holds_alternative<CaptureSession*>(
                m_charts->addChart(u"CHART_%1"_s.arg(i), setRegion)));
        SignalBoard& board = showBoard();
        QCOMPARE(board.rows().size(), 16);
        QCOMPARE(board.width(), SignalBoard::kDefaultWidth);
        QVERIFY2(board.frameGeometry().height() <= 768 - 100,
                 qPrintable(QString::number(board.height())));
        auto* scroll = board.findChild<QScrollArea*>(u"boardRows"_s);
        QVERIFY(scroll);
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        // Every row's name, word and age are on the board's width with the bar beside them.
        const SignalBoardRow* row = board.rows().constFirst();
        QVERIFY(row->age()->geometry().right() < scroll->viewport()->width());
        QVERIFY(row->name()->width() >=
                row->name()->fontMetrics().horizontalAdvance(u"EURUSD_H"_s));
    }

    // A word and a rule with markup from the server, and a window's title with markup in the
    // state line, show as they are, on the row and in its tooltip.
    void outsideTextReadsAsItIs() {
        SignalBoard& board = showBoard();
        const QString markup = u"<b><font color=green>BUY</font> & more"_s;
        m_server->enqueueReply(
            {200, QJsonDocument(QJsonObject{{u"signal"_s, markup}, {u"rule_name"_s, markup}})
                      .toJson(QJsonDocument::Compact)});
        CaptureSession& first = m_charts->chart(0);
        first.start();
        const SignalBoardRow* row = board.rows().constFirst();
        QTRY_COMPARE_WITH_TIMEOUT(chartWord(first).word, markup, kWaitMs);
        m_source->setGrabError(ScreenError{u"test"_s, u"The window '"_s + markup + u"' is gone"_s});
        QTRY_VERIFY_WITH_TIMEOUT(row->stateLine()->text().contains(markup), kWaitMs);
        QCOMPARE(row->word()->text(), shortWord(markup));
        QCOMPARE(row->letter()->text(), u"?"_s);
        QCOMPARE(row->word()->textFormat(), Qt::PlainText);
        QTextDocument tip;
        tip.setHtml(row->toolTip());
        const QString shown = tip.toPlainText();
        QVERIFY2(shown.contains(u"Rule: "_s + markup) && shown.contains(u"The window '"_s + markup),
                 qPrintable(shown));
    }

    void placeText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("place");
        QTest::newRow("as written") << u"100,120,300,250"_s << QRect(100, 120, 300, 250);
        QTest::newRow("left of the first screen")
            << u"-1366,0,260,400"_s << QRect(-1366, 0, 260, 400);
        QTest::newRow("spaces") << u" 1, 2 ,3,4 "_s << QRect(1, 2, 3, 4);
        QTest::newRow("empty") << QString() << QRect();
        QTest::newRow("a word") << u"top right"_s << QRect();
        QTest::newRow("negative size") << u"1,2,-3,4"_s << QRect();
        QTest::newRow("a fraction") << u"1,2,3.5,4"_s << QRect();
        QTest::newRow("too large a number") << u"1,2,99999999999,4"_s << QRect();
    }

    // What the board stores reads back; anything else is no place.
    void placeText() {
        QFETCH(QString, text);
        QFETCH(QRect, place);
        const std::optional<QRect> read = board_place::fromText(text);
        QCOMPARE(read.value_or(QRect()), place);
        if (read)
            QCOMPARE(board_place::fromText(board_place::text(*read)), read);
    }

    // Last: it ends the application's event loop. Closing the board, the only window shown (the
    // panel's hidden in the tray), ends nothing; and an open board keeps nothing running: closing
    // the last other window ends the program.
    void closingEndsNothingAndKeepsNothing() {
        SignalBoard& board = showBoard();
        QWidget other;
        bool closedAlone = false; // the board, with no other window shown
        bool otherClosed = false; // with the board shown again
        bool boardShown = false;
        bool timedOut = false;
        QTimer::singleShot(0, &board, [&] {
            QVERIFY(board.close());
            closedAlone = true;
            // Two turns of the loop: a quit that close asked for is over before the second.
            QTimer::singleShot(0, &other, [&] {
                QTimer::singleShot(0, &other, [&] {
                    board.bringToFront();
                    boardShown = board.isVisible();
                    other.show();
                    otherClosed = other.close();
                });
            });
        });
        QTimer::singleShot(kWaitMs, qApp, [&] {
            timedOut = true;
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        QVERIFY(closedAlone);
        QVERIFY(otherClosed);
        QVERIFY(boardShown);
        QVERIFY(!timedOut);
    }
};

SOVRA_TEST_MAIN(QApplication, TestSignalBoard)
#include "test_signal_board.moc"
