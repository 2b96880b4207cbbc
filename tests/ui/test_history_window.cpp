// The history window on the Xvfb display, reading journals of known rows (with pictures) written
// under the suite's temporary HOME: the order and texts of the rows, the outages between the
// changes, the picture of the selected change, pages fetched as the list is scrolled, refreshes
// that never move what is shown, the CSV export byte for byte and its failures, the panel's
// history following a real run against the local server, and 100,000 rows opened and scrolled
// while a capture runs.
// The suite's time zone is fixed (see CMakeLists.txt), so local times are known.
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "local_analysis_server.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/gui_heartbeat.h"
#include "support/known_journal.h"
#include "support/server_settings.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/change_table_model.h"
#include "ui/content_view.h"
#include "ui/history_window.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/picture_box.h"
#include "ui_driver.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ui_driver;

namespace {

constexpr int kWaitMs = 20000;
constexpr int kPage = ChangeTableModel::kPageRows;

// 2024-03-01 14:03:00.250 UTC, 19:33:00 in the suite's zone (UTC+5:30).
constexpr qint64 kMarch1st = 1709301780250;

QString journalPath(const QString& name) {
    return QDir::home().filePath(u"journals/%1.sqlite"_s.arg(name));
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString shown(const HistoryWindow& window, int row, int column) {
    return window.model().index(row, column).data().toString();
}

const QString kSilent = u"No answer from the server"_s;
const QString kRefused =
    u"The server refused the upload (HTTP 404): check the server URL and the key"_s;

// The id of the change at row; -1 for an outage.
qint64 changeIdAt(const ChangeTableModel& model, int row) {
    const ChangeRow* change = model.changeAt(row);
    return change ? change->id : -1;
}

// The row of the outage id; -1 when it is not listed.
int rowOfSpell(const ChangeTableModel& model, qint64 id) {
    for (int row = 0; row < model.rowCount(); ++row) {
        if (const FailureRow* spell = model.spellAt(row); spell && spell->id == id)
            return row;
    }
    return -1;
}

QString localTime(qint64 utcMs, const QString& format = u"yyyy-MM-dd HH:mm:ss"_s) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toString(format);
}

// The colour at the middle of the top of what the picture box draws, where every picture is.
QColor middleColour(PictureBox* box) {
    const QImage drawn = rendered(box);
    return drawn.pixelColor(drawn.width() / 2, 20);
}

} // namespace

class TestHistoryWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<JournalReader> m_reader;
    std::unique_ptr<HistoryWindow> m_window;

    // The window on the journal at path, shown, once its first page has landed.
    HistoryWindow* open(const QString& path) {
        m_reader = std::make_unique<JournalReader>(path);
        m_window = std::make_unique<HistoryWindow>(*m_reader);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get()))
            return nullptr;
        if (!QTest::qWaitFor([&] { return !m_window->model().isLoading(); }, kWaitMs))
            return nullptr;
        return m_window.get();
    }

    // Drags the list's scroll bar to its end, as a user looking for older rows does.
    static void scrollToTheEnd(HistoryWindow& window) {
        QScrollBar* bar = window.table()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    static void clickRow(HistoryWindow& window, int row) {
        QTableView* table = window.table();
        const QModelIndex index = window.model().index(row, ChangeTableModel::WordColumn);
        table->scrollTo(index);
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(index).center());
    }

    // Rows whose texts a spreadsheet and a CSV reader both trip over, oldest first.
    static QList<ChangeRow> awkwardRows() {
        return {
            {1, kMarch1st, u"BUY"_s, u"plain"_s, 200, 1, u"EURUSD_H1"_s},
            {2, kMarch1st + 60'000, u"SELL"_s, u"cross, down"_s, 200, 3, u"EURUSD_H1"_s},
            {3, kMarch1st + 120'000, u"HOLD"_s, u"say \"wait\""_s, 0, 1, u"GBPUSD.m"_s},
            {4, kMarch1st + 180'000, u"BUY"_s, u"=HYPERLINK(\"x\")"_s, 200, 12, u"EURUSD_H1"_s},
            {5, kMarch1st + 240'000, u"-SELL"_s, u"@sum"_s, 503, 2, u"-1"_s},
            {6, kMarch1st + 300'000, u"BUY"_s, u"two\nlines"_s, 200, 1, u"GBPUSD.m"_s},
            {7, kMarch1st + 360'000, u"SELL"_s, QString(), 200, 1, u"EURUSD_H1"_s},
        };
    }

private Q_SLOTS:
    void cleanup() {
        m_window.reset();
        m_reader.reset();
    }

    // Newest first, in local time, the word in the panel's colour; the newest is selected and its
    // picture shows beside the list.
    void rowsShowNewestFirstWithTheirTexts() {
        KnownJournal journal(journalPath(u"texts"_s));
        QVERIFY(journal.append(awkwardRows()));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), u"History"_s);
        QCOMPARE(window->model().rowCount(), 7);
        QVERIFY(window->model().atEnd());

        struct Expected {
            QString time, chart, word, rule, http;
            QColor colour;
        };
        const QList<Expected> expected = {
            {u"2024-03-01 19:39:00"_s, u"EURUSD_H1"_s, u"SELL"_s, QString(), u"200"_s,
             panel_style::red()},
            {u"2024-03-01 19:38:00"_s, u"GBPUSD.m"_s, u"BUY"_s, u"two\u21B5lines"_s, u"200"_s,
             panel_style::green()},
            {u"2024-03-01 19:37:00"_s, u"-1"_s, u"-SELL"_s, u"@sum"_s, u"503"_s,
             panel_style::gray()},
            {u"2024-03-01 19:36:00"_s, u"EURUSD_H1"_s, u"BUY"_s, u"=HYPERLINK(\"x\")"_s, u"200"_s,
             panel_style::green()},
            {u"2024-03-01 19:35:00"_s, u"GBPUSD.m"_s, u"HOLD"_s, u"say \"wait\""_s, u"\u2014"_s,
             panel_style::gray()},
            {u"2024-03-01 19:34:00"_s, u"EURUSD_H1"_s, u"SELL"_s, u"cross, down"_s, u"200"_s,
             panel_style::red()},
            {u"2024-03-01 19:33:00"_s, u"EURUSD_H1"_s, u"BUY"_s, u"plain"_s, u"200"_s,
             panel_style::green()},
        };
        QCOMPARE(window->model().headerData(ChangeTableModel::ChartColumn, Qt::Horizontal,
                                            Qt::DisplayRole),
                 u"Chart"_s);
        for (int row = 0; row < expected.size(); ++row) {
            QCOMPARE(shown(*window, row, ChangeTableModel::TimeColumn), expected[row].time);
            QCOMPARE(shown(*window, row, ChangeTableModel::ChartColumn), expected[row].chart);
            QCOMPARE(shown(*window, row, ChangeTableModel::WordColumn), expected[row].word);
            QCOMPARE(shown(*window, row, ChangeTableModel::RuleColumn), expected[row].rule);
            QCOMPARE(shown(*window, row, ChangeTableModel::HttpColumn), expected[row].http);
            QCOMPARE(window->model()
                         .index(row, ChangeTableModel::WordColumn)
                         .data(Qt::ForegroundRole)
                         .value<QColor>(),
                     expected[row].colour);
        }
        QCOMPARE(window->table()->currentIndex().row(), 0);
        QCOMPARE(label(window, u"counts"_s)->text(), u"7 changes, newest first."_s);
    }

    // "All charts", then each chart the journal names; one chosen shows its changes and outages
    // only, and its export holds them; a chart that appears is offered, the choice kept.
    void theChartFilterShowsOneChart() {
        KnownJournal journal(journalPath(u"charts"_s));
        const QString eur = u"EURUSD_H1"_s;
        const QString gbp = u"GBPUSD.m"_s;
        QVERIFY(journal.append({
            {1, kMarch1st, u"BUY"_s, u"R1"_s, 200, 1, eur},
            {2, kMarch1st + 60'000, u"BUY"_s, u"R2"_s, 200, 1, gbp},
            {3, kMarch1st + 120'000, u"SELL"_s, u"R3"_s, 200, 2, eur},
            {4, kMarch1st + 180'000, u"SELL"_s, u"R4"_s, 200, 1, gbp},
        }));
        QVERIFY(journal.appendFailures({
            {1, kMarch1st + 30'000, kMarch1st + 40'000, kSilent, gbp},
            {2, kMarch1st + 150'000, 0, kRefused, eur},
        }));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        QComboBox* filter = window->chartFilter();
        const auto items = [&] {
            QStringList texts;
            for (int item = 0; item < filter->count(); ++item)
                texts << filter->itemText(item);
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(items(), (QStringList{u"All charts"_s, eur, gbp}), kWaitMs);
        QCOMPARE(filter->currentIndex(), 0);
        QCOMPARE(window->model().rowCount(), 6);
        const auto chartsShown = [&] {
            QStringList charts;
            for (int row = 0; row < window->model().rowCount(); ++row)
                charts << shown(*window, row, ChangeTableModel::ChartColumn) + u' ' +
                              shown(*window, row, ChangeTableModel::WordColumn);
            return charts;
        };
        QCOMPARE(chartsShown(),
                 (QStringList{gbp + u" SELL"_s, eur + u" Outage"_s, eur + u" SELL"_s,
                              gbp + u" BUY"_s, gbp + u" Outage"_s, eur + u" BUY"_s}));

        // As a user picks it: the keyboard on the choice.
        const auto choose = [&](int item) {
            filter->setFocus();
            while (filter->currentIndex() != item)
                QTest::keyClick(filter, filter->currentIndex() < item ? Qt::Key_Down : Qt::Key_Up);
        };
        choose(1);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading() && window->model().rowCount() == 3,
                                 kWaitMs);
        QCOMPARE(window->model().chart(), eur);
        QCOMPARE(chartsShown(),
                 (QStringList{eur + u" Outage"_s, eur + u" SELL"_s, eur + u" BUY"_s}));
        QTRY_COMPARE_WITH_TIMEOUT(label(window, u"counts"_s)->text(),
                                  u"2 changes, 1 outage, newest first."_s, kWaitMs);
        const QString target = QDir::home().filePath(u"one-chart.csv"_s);
        QSignalSpy finished(window, &HistoryWindow::exportFinished);
        window->exportTo(target);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QCOMPARE(fileBytes(target), "time_utc,word,rule,http,replies,chart\r\n"
                                    "2024-03-01T14:05:00.250Z,SELL,R3,200,2,EURUSD_H1\r\n"
                                    "2024-03-01T14:03:00.250Z,BUY,R1,200,1,EURUSD_H1\r\n");

        QVERIFY(
            journal.append({{5, kMarch1st + 240'000, u"HOLD"_s, u"R5"_s, 200, 1, u"USDJPY"_s}}));
        window->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(items(), (QStringList{u"All charts"_s, eur, gbp, u"USDJPY"_s}),
                                  kWaitMs);
        QCOMPARE(filter->currentIndex(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading(), kWaitMs);
        QCOMPARE(window->model().rowCount(), 3);

        choose(0);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading() && window->model().rowCount() == 7,
                                 kWaitMs);
        QCOMPARE(window->model().chart(), QString());
        QCOMPARE(shown(*window, 0, ChangeTableModel::ChartColumn), u"USDJPY"_s);
    }

    void selectingARowShowsItsPicture_data() {
        QTest::addColumn<QByteArray>("png");
        QTest::addColumn<QColor>("colour"); // invalid: a placeholder instead
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("wide picture")
            << KnownJournal::solidPng({640, 400}, QColor(0x20, 0x60, 0xc0))
            << QColor(0x20, 0x60, 0xc0) << QString();
        QTest::newRow("tall picture") << KnownJournal::solidPng({90, 700}, QColor(0xc0, 0x80, 0x10))
                                      << QColor(0xc0, 0x80, 0x10) << QString();
        QTest::newRow("larger than kept")
            << KnownJournal::solidPng({3840, 2160}, QColor(0x10, 0xa0, 0x50))
            << QColor(0x10, 0xa0, 0x50) << QString();
        QTest::newRow("none kept") << QByteArray() << QColor() << u"No picture"_s;
        QTest::newRow("not a picture") << QByteArray("\x89PNG but cut short") << QColor()
                                       << u"No picture: the stored one cannot be read."_s;
    }

    // The picture of the row clicked, scaled to fit; the newest row's (another colour) before.
    void selectingARowShowsItsPicture() {
        QFETCH(QByteArray, png);
        QFETCH(QColor, colour);
        QFETCH(QString, placeholder);
        const QColor newest(0xd0, 0x20, 0x90);
        KnownJournal journal(journalPath(QString::fromLatin1(QTest::currentDataTag())));
        QList<ChangeRow> rows = KnownJournal::generated(3, kMarch1st);
        QVERIFY(
            journal.append(rows, {QByteArray(), png, KnownJournal::solidPng({64, 40}, newest)}));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        PictureBox* box = window->pictureBox();
        QTRY_VERIFY_WITH_TIMEOUT(box->hasPicture(), kWaitMs);
        QCOMPARE(middleColour(box), newest);

        QSignalSpy shownSpy(window, &HistoryWindow::pictureShown);
        clickRow(*window, 1); // the row with id 2
        QCOMPARE(window->table()->currentIndex().row(), 1);
        // A picture decoded before the click returns is shown within it: count, do not wait.
        QTRY_VERIFY_WITH_TIMEOUT(!shownSpy.isEmpty(), kWaitMs);
        QCOMPARE(box->hasPicture(), colour.isValid());
        if (colour.isValid()) {
            QCOMPARE(middleColour(box), colour);
            // Fitted: it reaches two opposite edges of the box (at its top), whatever its own size.
            const QImage drawn = rendered(box);
            const int w = drawn.width(), h = drawn.height();
            const bool sides =
                drawn.pixelColor(2, 20) == colour && drawn.pixelColor(w - 3, 20) == colour;
            const bool ends =
                drawn.pixelColor(w / 2, 2) == colour && drawn.pixelColor(w / 2, h - 3) == colour;
            QVERIFY(sides || ends);
        } else {
            QCOMPARE(box->placeholder(), placeholder);
            QVERIFY(middleColour(box) != newest);
        }
    }

    // The list holds one page at first; dragging the scroll bar to its end fetches the next, until
    // the oldest change is in, each row once and in order.
    void scrollingFetchesFurtherPages() {
        const int total = 2 * kPage + 234;
        KnownJournal journal(journalPath(u"pages"_s));
        QVERIFY(journal.append(KnownJournal::generated(total, kMarch1st)));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        ChangeTableModel& model = window->model();
        QCOMPARE(model.rowCount(), kPage);
        QVERIFY(!model.atEnd());
        QTRY_COMPARE_WITH_TIMEOUT(label(window, u"counts"_s)->text(),
                                  u"%1 changes of %2 loaded, newest first; scroll down for older "
                                  u"ones."_s.arg(kPage)
                                      .arg(QLocale().toString(total)),
                                  kWaitMs);

        // As a user does, the list is pulled to its end again while a page is still on its way.
        // The view itself may ask for the next page as soon as one lands at its end, so a pull can
        // find two more: what counts is that pages come whole, each row once and in order.
        for (const int expected : {2 * kPage, total}) {
            QTRY_VERIFY_WITH_TIMEOUT((scrollToTheEnd(*window), model.rowCount() >= expected),
                                     kWaitMs);
            QVERIFY2(model.rowCount() % kPage == 0 || model.rowCount() == total,
                     qPrintable(QString::number(model.rowCount())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(model.atEnd(), kWaitMs);
        scrollToTheEnd(*window);
        QTest::qWait(100);
        QCOMPARE(model.rowCount(), total);
        for (int row = 0; row < total; ++row)
            QCOMPARE(changeIdAt(model, row), qint64(total - row));
        QCOMPARE(shown(*window, total - 1, ChangeTableModel::RuleColumn), u"R1"_s);
    }

    // A refresh puts what was recorded since on top and keeps what is shown, also when the journal
    // was not there when the window opened.
    void refreshPutsNewChangesOnTop_data() {
        QTest::addColumn<int>("before"); // rows when the window opens; -1: no journal at all
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("countsBefore");
        QTest::newRow("no journal yet") << -1 << 3 << QString(); // the reader's reason
        QTest::newRow("empty journal") << 0 << 3 << u"No changes recorded yet."_s;
        QTest::newRow("a few more") << 5 << 2 << u"5 changes, newest first."_s;
        QTest::newRow("more than a page since") << 4 << kPage + 20 << u"4 changes, newest first."_s;
    }

    void refreshPutsNewChangesOnTop() {
        QFETCH(int, before);
        QFETCH(int, added);
        QFETCH(QString, countsBefore);
        const QString path = journalPath(QString::fromLatin1(QTest::currentDataTag()));
        const QList<ChangeRow> all =
            KnownJournal::generated(std::max(before, 0) + added, kMarch1st);
        if (before >= 0)
            QVERIFY(KnownJournal(path).append(all.first(before)));
        HistoryWindow* window = open(path);
        QVERIFY(window);
        QCOMPARE(window->model().rowCount(), std::max(before, 0));
        QCOMPARE(label(window, u"counts"_s)->text(),
                 countsBefore.isNull() ? m_reader->error() : countsBefore);
        QVERIFY(!label(window, u"counts"_s)->text().isEmpty());
        if (before > 0)
            clickRow(*window, before - 1); // the oldest stays selected across the refresh

        QVERIFY(KnownJournal(path).append(all.mid(std::max(before, 0))));
        window->refresh();
        const int expected = std::max(before, 0) + added;
        QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), expected, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading(), kWaitMs);
        for (int row = 0; row < window->model().rowCount(); ++row)
            QCOMPARE(changeIdAt(window->model(), row), qint64(all.size() - row));
        if (before > 0)
            QCOMPARE(window->table()->currentIndex().row(), window->model().rowCount() - 1);
    }

    // Through the button and the file dialog: the loaded rows, newest first, exactly as written
    // here; texts that a spreadsheet would run are guarded, and quotes, commas and line breaks
    // quoted.
    void exportWritesTheShownRows() {
        KnownJournal journal(journalPath(u"export"_s));
        QVERIFY(journal.append(awkwardRows()));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        const QString target = QDir::home().filePath(u"exported.csv"_s);

        click(find<QPushButton>(window, u"Export CSV\u2026"_s));
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (dialog = window->findChild<QFileDialog*>()) && dialog->isVisible(), kWaitMs);
        QSignalSpy finished(window, &HistoryWindow::exportFinished);
        auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
        QVERIFY(name);
        QVERIFY(name->text().endsWith(u".csv"_s)); // a dated name is offered
        name->setText(target); // pasted: typing it would open the completer's list over the button
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        QVERIFY(buttons && buttons->button(QDialogButtonBox::Save));
        click(buttons->button(QDialogButtonBox::Save));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QCOMPARE(finished.first().at(0).toBool(), true);

        // With each row's chart; a chart's name, too, never reads as a formula.
        const QByteArray expected =
            "time_utc,word,rule,http,replies,chart\r\n"
            "2024-03-01T14:09:00.250Z,SELL,,200,1,EURUSD_H1\r\n"
            "2024-03-01T14:08:00.250Z,BUY,\"two\nlines\",200,1,GBPUSD.m\r\n"
            "2024-03-01T14:07:00.250Z,'-SELL,'@sum,503,2,'-1\r\n"
            "2024-03-01T14:06:00.250Z,BUY,\"'=HYPERLINK(\"\"x\"\")\",200,12,EURUSD_H1\r\n"
            "2024-03-01T14:05:00.250Z,HOLD,\"say \"\"wait\"\"\",0,1,GBPUSD.m\r\n"
            "2024-03-01T14:04:00.250Z,SELL,\"cross, down\",200,3,EURUSD_H1\r\n"
            "2024-03-01T14:03:00.250Z,BUY,plain,200,1,EURUSD_H1\r\n";
        QCOMPARE(fileBytes(target), expected);
        QLabel* message = label(window, u"exportMessage"_s);
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), u"Wrote 7 changes to %1."_s.arg(target));
        QCOMPARE(textColour(message), panel_style::secondaryText());
    }

    // What is loaded is what is written, not the whole journal; scrolling first writes more.
    void exportWritesOnlyTheLoadedPages() {
        const int total = kPage + 100;
        KnownJournal journal(journalPath(u"export-pages"_s));
        QVERIFY(journal.append(KnownJournal::generated(total, kMarch1st)));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        const QString target = QDir::home().filePath(u"pages.csv"_s);
        QSignalSpy finished(window, &HistoryWindow::exportFinished);
        for (const int loaded : {kPage, total}) {
            const qsizetype before = finished.size();
            window->exportTo(target);
            QTRY_VERIFY_WITH_TIMEOUT(finished.size() > before, kWaitMs);
            const QList<QByteArray> lines = fileBytes(target).split('\n');
            QCOMPARE(lines.size(), loaded + 2); // the header, and nothing after the last CRLF
            QCOMPARE(lines.at(1), "2024-03-02T00:02:00.250Z,BUY,R600,200,6,\r");
            QCOMPARE(lines.at(loaded).split(',').at(2),
                     "R" + QByteArray::number(total - loaded + 1));
            QCOMPARE(label(window, u"exportMessage"_s)->text(),
                     u"Wrote %1 changes to %2."_s.arg(loaded).arg(target));
            scrollToTheEnd(*window);
            QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), total, kWaitMs);
        }
    }

    void exportToAnUnwritablePathSaysWhy_data() {
        QTest::addColumn<QString>("target"); // under the home
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing")
            << u"no-such-folder/out.csv"_s << u"No such file or directory"_s;
        QTest::newRow("a file where the folder should be")
            << u"a-file/out.csv"_s << u"Not a directory"_s;
        QTest::newRow("a folder of that name") << u"a-folder"_s << u"directory"_s;
    }

    // The window says why in red, the list stays as it was, a file in the way is left alone, and
    // the next export to a good place writes everything.
    void exportToAnUnwritablePathSaysWhy() {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFile blocker(QDir::home().filePath(u"a-file"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("keep me");
        blocker.close();
        QVERIFY(QDir::home().mkpath(u"a-folder"_s));

        KnownJournal journal(journalPath(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(journal.append(awkwardRows()));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        QSignalSpy finished(window, &HistoryWindow::exportFinished);
        const QString path = QDir::home().filePath(target);
        // A write that fails at once may say so before exportTo() returns.
        window->exportTo(path);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QCOMPARE(finished.first().at(0).toBool(), false);
        QLabel* message = label(window, u"exportMessage"_s);
        QVERIFY(message->isVisible());
        QCOMPARE(textColour(message), panel_style::red());
        QVERIFY2(message->text().startsWith(u"Could not write %1: "_s.arg(path)),
                 qPrintable(message->text()));
        QVERIFY2(message->text().contains(reason, Qt::CaseInsensitive),
                 qPrintable(message->text()));
        QCOMPARE(finished.first().at(1).toString(), message->text());
        QCOMPARE(fileBytes(blocker.fileName()), QByteArray("keep me"));
        QVERIFY(QFileInfo(QDir::home().filePath(u"a-folder"_s)).isDir());
        QCOMPARE(window->model().rowCount(), 7);

        const QString good = QDir::home().filePath(u"good.csv"_s);
        window->exportTo(good);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, kWaitMs);
        QCOMPARE(finished.last().at(0).toBool(), true);
        QCOMPARE(fileBytes(good).count("\r\n"), 8);
        QCOMPARE(textColour(message), panel_style::secondaryText());
    }

    // Each outage stands between the changes where its start falls, once, across pages: the one
    // still lasting on top, one on the first page's oldest change above it, one older than every
    // change at the bottom, with its end (the date when another day's) and what went wrong as
    // written. Selecting one says what it was; the export writes the changes alone.
    void outagesStandBetweenTheChanges() {
        const int total = kPage + 10;
        const QList<ChangeRow> changes = KnownJournal::generated(total, kMarch1st);
        const auto at = [&](int id) { return changes.at(id - 1).utcMs; };
        const qint64 midnight = QDateTime(QDate(2024, 3, 2), QTime(0, 0)).toMSecsSinceEpoch();
        const QString closed = u"Nothing sent: the chart window '<b>EUR\nUSD</b>' is closed"_s;
        KnownJournal journal(journalPath(u"outages"_s));
        QVERIFY(journal.append(changes));
        QVERIFY(journal.appendFailures({
            {1, kMarch1st - 5 * 60'000, kMarch1st - 4 * 60'000, u"Nothing sent: the grab failed"_s},
            {2, at(3) + 20'000, at(3) + 50'000, kRefused},
            {3, at(11), at(11) + 5000, kSilent}, // the first page's oldest change is 11
            {4, midnight - 30'000, midnight + 30'000, closed},
            {5, at(total) + 30'000, 0, kSilent, u"EURUSD_H1"_s},
        }));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        ChangeTableModel& model = window->model();
        QCOMPARE(model.rowCount(), kPage + 3);
        QTRY_COMPARE_WITH_TIMEOUT(label(window, u"counts"_s)->text(),
                                  u"500 changes of %1 loaded, 3 outages, newest first; scroll down "
                                  u"for older ones."_s.arg(QLocale().toString(total)),
                                  kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((scrollToTheEnd(*window), model.atEnd()), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(), total + 5, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isLoading(), kWaitMs);
        QCOMPARE(label(window, u"counts"_s)->text(),
                 u"%1 changes, 5 outages, newest first."_s.arg(QLocale().toString(total)));

        // Each above the change just before its start, once; the changes in order around them.
        QCOMPARE(rowOfSpell(model, 5), 0);
        QCOMPARE(changeIdAt(model, rowOfSpell(model, 3) + 1), 11);
        QCOMPARE(changeIdAt(model, rowOfSpell(model, 4) + 1), 267); // 23:59 in the suite's zone
        QCOMPARE(changeIdAt(model, rowOfSpell(model, 2) + 1), 3);
        QCOMPARE(rowOfSpell(model, 1), model.rowCount() - 1);
        QList<qint64> ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.changeAt(row))
                ids << model.changeAt(row)->id;
        }
        QCOMPARE(ids.size(), total);
        QVERIFY(std::is_sorted(ids.rbegin(), ids.rend()));

        const auto cells = [&](int row) {
            QStringList texts;
            for (int column = 0; column < ChangeTableModel::ColumnCount; ++column)
                texts << shown(*window, row, column);
            return texts;
        };
        QCOMPARE(cells(0), (QStringList{localTime(at(total) + 30'000), u"EURUSD_H1"_s, u"Outage"_s,
                                        u"still lasting \u00B7 "_s + kSilent, QString()}));
        QCOMPARE(cells(rowOfSpell(model, 2)),
                 (QStringList{u"2024-03-01 19:35:20"_s, QString(), u"Outage"_s,
                              u"until 19:35:50 (30 s) \u00B7 "_s + kRefused, QString()}));
        const QString closedText = u"until 2024-03-02 00:00:30 (60 s) \u00B7 Nothing sent: the "
                                   u"chart window '<b>EUR\u21B5USD</b>' is closed"_s;
        const QModelIndex closedRule =
            model.index(rowOfSpell(model, 4), ChangeTableModel::RuleColumn);
        QCOMPARE(closedRule.data().toString(), closedText);
        QCOMPARE(closedRule.data(Qt::ToolTipRole).toString(), panel_text::plainToolTip(closedText));
        QCOMPARE(
            model.index(0, ChangeTableModel::WordColumn).data(Qt::ForegroundRole).value<QColor>(),
            panel_style::secondaryText());

        // Selected: what it was, beside the list, and no picture.
        QSignalSpy shownSpy(window, &HistoryWindow::pictureShown);
        clickRow(*window, rowOfSpell(model, 2));
        QTRY_VERIFY_WITH_TIMEOUT(!shownSpy.isEmpty(), kWaitMs);
        QCOMPARE(label(window, u"pictureCaption"_s)->text(),
                 u"Outage from 2024-03-01 19:35:20.250 until 2024-03-01 19:35:50.250 (30 s)\n"_s +
                     kRefused);
        QVERIFY(!window->pictureBox()->hasPicture());
        QVERIFY(window->pictureBox()->placeholder().startsWith(u"No picture"_s));

        const QString target = QDir::home().filePath(u"outages.csv"_s);
        QSignalSpy finished(window, &HistoryWindow::exportFinished);
        window->exportTo(target);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
        QCOMPARE(fileBytes(target).count("\r\n"), total + 1);
        QCOMPARE(label(window, u"exportMessage"_s)->text(),
                 u"Wrote %1 changes to %2. Outages are not part of it."_s.arg(
                     QLocale().toString(total), target));
    }

    // An outage listed while it lasted shows its end once the journal has it, in its row and
    // beside the list, without a row added.
    void anOutageEndsInItsRow() {
        KnownJournal journal(journalPath(u"outage-ends"_s));
        QVERIFY(journal.append(KnownJournal::generated(3, kMarch1st)));
        const qint64 start = kMarch1st + 3 * 60'000;
        QVERIFY(journal.appendFailures({{1, start, 0, kSilent}}));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        QCOMPARE(window->model().rowCount(), 4);
        QCOMPARE(shown(*window, 0, ChangeTableModel::RuleColumn),
                 u"still lasting \u00B7 "_s + kSilent);
        clickRow(*window, 0);
        QCOMPARE(label(window, u"pictureCaption"_s)->text(),
                 u"Outage since 2024-03-01 19:36:00.250, still lasting\n"_s + kSilent);

        QVERIFY(journal.endFailure(1, start + 45'000));
        window->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(shown(*window, 0, ChangeTableModel::RuleColumn),
                                  u"until 19:36:45 (45 s) \u00B7 "_s + kSilent, kWaitMs);
        QCOMPARE(label(window, u"pictureCaption"_s)->text(),
                 u"Outage from 2024-03-01 19:36:00.250 until 2024-03-01 19:36:45.250 (45 s)\n"_s +
                     kSilent);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading(), kWaitMs);
        QCOMPARE(window->model().rowCount(), 4);
        QVERIFY(window->newRowsButton()->isHidden());
    }

    // A journal whose outages cannot be read lists its changes all the same, and says why.
    void unreadableOutagesLeaveTheChanges() {
        KnownJournal journal(journalPath(u"no-outages"_s));
        QVERIFY(journal.append(KnownJournal::generated(3, kMarch1st)));
        QVERIFY(journal.execute(u"DROP TABLE failures"_s));
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        QCOMPARE(window->model().rowCount(), 3);
        QCOMPARE(window->model().changeCount(), 3);
        const QString counts = label(window, u"counts"_s)->text();
        QVERIFY2(counts.startsWith(u"3 changes, newest first. Outages not shown: "_s),
                 qPrintable(counts));
        QVERIFY2(counts.contains(u"no such table: failures"_s), qPrintable(counts));
        // And so it stays when the journal writes more.
        QVERIFY(journal.append({{4, kMarch1st + 3 * 60'000, u"BUY"_s, u"R4"_s, 200, 1}}));
        window->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 4, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading(), kWaitMs);
        QVERIFY(label(window, u"counts"_s)->text().contains(u"no such table: failures"_s));
    }

    void rowsArriveWithoutMovingTheList_data() {
        QTest::addColumn<int>("before");   // changes when the window opens
        QTest::addColumn<int>("top");      // the row scrolled to the top; -1: none
        QTest::addColumn<int>("selected"); // the row clicked
        QTest::newRow("a long list, scrolled") << 300 << 140 << 150;
        QTest::newRow("a long list at its top") << 300 << -1 << 2;
        QTest::newRow("a short list") << 3 << -1 << 1;
    }

    // Changes and outages recorded while a row is selected: the same row stays selected, where it
    // was, and the list looks just as it did, while "N new — show" counts what came; clicking it
    // shows them on top, scrolled there, the selection kept.
    void rowsArriveWithoutMovingTheList() {
        QFETCH(int, before);
        QFETCH(int, top);
        QFETCH(int, selected);
        const QString path = journalPath(QString::fromLatin1(QTest::currentDataTag()));
        const QList<ChangeRow> all = KnownJournal::generated(before + 3, kMarch1st);
        KnownJournal journal(path);
        QVERIFY(journal.append(all.first(before)));
        HistoryWindow* window = open(path);
        QVERIFY(window);
        QTableView* table = window->table();
        QScrollBar* bar = table->verticalScrollBar();
        if (top >= 0)
            table->scrollTo(window->model().index(top, 0), QAbstractItemView::PositionAtTop);
        clickRow(*window, selected);
        QCoreApplication::processEvents();
        const auto selectedId = [&] {
            return changeIdAt(window->model(), table->currentIndex().row());
        };
        const qint64 id = selectedId();
        const int y = table->visualRect(table->currentIndex()).top();
        const int value = bar->value();
        const qint64 firstShown = changeIdAt(window->model(), table->rowAt(0));
        const QImage look = rendered(table->viewport());
        QVERIFY(window->newRowsButton()->isHidden());

        // Two changes with an outage between them and one lasting after, then one more change.
        const qint64 next = all.at(before).utcMs;
        QVERIFY(journal.append(all.mid(before, 2)));
        QVERIFY(journal.appendFailures(
            {{1, next + 10'000, next + 20'000, kRefused}, {2, next + 90'000, 0, kSilent}}));
        window->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), before + 4, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading(), kWaitMs);
        QVERIFY(journal.append(all.mid(before + 2)));
        window->refresh();
        QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), before + 5, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->model().isLoading(), kWaitMs);
        QCoreApplication::processEvents();

        QCOMPARE(selectedId(), id);
        QCOMPARE(table->visualRect(table->currentIndex()).top(), y);
        QCOMPARE(bar->value(), value);
        QCOMPARE(changeIdAt(window->model(), table->rowAt(0)), firstShown);
        QCOMPARE(rendered(table->viewport()), look);
        QPushButton* button = window->newRowsButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->text(), u"5 new \u2014 show"_s);

        click(button);
        QCoreApplication::processEvents();
        QVERIFY(button->isHidden());
        QCOMPARE(bar->value(), bar->minimum());
        QCOMPARE(table->rowAt(0), 0);
        QCOMPARE(changeIdAt(window->model(), 0), before + 3);
        QVERIFY(window->model().spellAt(1));
        QCOMPARE(window->model().spellAt(1)->id, 2); // still lasting when it came
        QCOMPARE(changeIdAt(window->model(), 2), before + 2);
        for (int row = 0; row < 5; ++row)
            QVERIFY(!table->isRowHidden(row));
        QCOMPARE(selectedId(), id);
    }

    // The panel's history, open while a real run goes on against the local server: the newest
    // change reaches it once the journal has written it, also when no reply follows (the run's
    // later uploads wait unanswered). The first rows show at once, later ones behind "N new".
    void thePanelsHistoryShowsTheNewestChange() {
        // The journal of earlier runs in this suite goes first: the last word it kept would make
        // this run's first reply no change.
        QVERIFY(Journal::finishWrites(kWaitMs));
        const QString path = Journal::defaultPath();
        for (const QString& file : {path, path + u"-wal"_s, path + u"-shm"_s})
            QFile::remove(file);

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        for (const QByteArray word : {"BUY", "SELL"}) {
            ScriptedReply reply;
            reply.body = "{\"signal\": \"" + word + "\", \"rule_name\": \"R1\"}";
            server.enqueueReply(reply);
        }
        for (int i = 0; i < 4 * CaptureService::kMaxCyclesInFlight; ++i) {
            ScriptedReply held;
            held.body = R"({"signal": "HOLD"})";
            held.delay = 60s;
            server.enqueueReply(held);
        }
        QImage desktop(400, 300, QImage::Format_RGB32);
        desktop.fill(Qt::darkCyan);
        const auto source = std::make_shared<FixedPictureSource>(desktop);
        ChartSet charts(source, backendScreenLister(source));
        CaptureSession& session = charts.chart(0);
        Config& config = session.config();
        useLocalServer(config, server.baseUrl());
        config.setRegionX(10);
        config.setRegionY(10);
        config.setRegionW(320);
        config.setRegionH(200);
        ContentView panel(charts);
        panel.showHistory();
        HistoryWindow* window = panel.history();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const auto newestChange = [&]() -> QString {
            const QList<ChangeRow> changes = window->model().changes();
            return changes.isEmpty() ? QString() : changes.first().word;
        };

        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(newestChange(), u"SELL"_s, kWaitMs);
        QCOMPARE(window->model().changes().size(), 2);
        if (window->newRowsButton()->isVisible()) // SELL came after BUY was shown
            click(window->newRowsButton());
        QCOMPARE(shown(*window, 0, ChangeTableModel::WordColumn), u"SELL"_s);
        QVERIFY(!window->table()->isRowHidden(0));
        session.stop();
    }

    // A journal of 100,000 changes (a picture every hundredth) opens at once and scrolls page by
    // page, pictures loading as rows are picked, while a capture uploads to the local server every
    // 100 ms: the GUI thread keeps turning throughout and the capture goes on.
    void opensAndScrollsWhileACaptureRuns() {
        constexpr int total = 100'000;
        KnownJournal journal(journalPath(u"large"_s));
        QList<QByteArray> hues;
        for (int hue = 0; hue < 360; hue += 30)
            hues.append(KnownJournal::solidPng({640, 400}, QColor::fromHsv(hue, 200, 200)));
        QList<QByteArray> pngs(total);
        for (int i = 0; i < total; i += 100)
            pngs[i] = hues.at(i / 100 % hues.size());
        QVERIFY(journal.append(KnownJournal::generated(total, kMarch1st), pngs));

        LocalAnalysisServer server;
        QVERIFY(server.listen());
        QImage desktop(400, 300, QImage::Format_RGB32);
        desktop.fill(Qt::darkCyan);
        const auto source = std::make_shared<FixedPictureSource>(desktop);
        CaptureSession session(source, backendScreenLister(source));
        Config& config = session.config();
        config.setServerURL(server.baseUrl().toString());
        config.setAccountID(u"acct"_s);
        config.setApiKey(testApiKey());
        config.setIntervalSec(0.1);
        config.setRegionX(10);
        config.setRegionY(10);
        config.setRegionW(320);
        config.setRegionH(200);
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(session.capture().screenshotCount() >= 2, kWaitMs);

        GuiHeartbeat heartbeat;
        const qint64 uploadsAtOpen = server.analyzeTally().received;
        HistoryWindow* window = open(journal.path());
        QVERIFY(window);
        QCOMPARE(window->model().rowCount(), kPage);
        QTRY_COMPARE_WITH_TIMEOUT(label(window, u"counts"_s)->text(),
                                  u"500 changes of %1 loaded, newest first; scroll down for "
                                  u"older ones."_s.arg(QLocale().toString(total)),
                                  kWaitMs);

        QSignalSpy pictures(window, &HistoryWindow::pictureShown);
        for (int page = 2; page <= 8; ++page) {
            scrollToTheEnd(*window);
            QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), page * kPage, kWaitMs);
            // A row with a picture, a hundred rows above the end so no further page is asked for.
            // The newest row's own picture (none) may still come in after the spy began.
            const qsizetype before = pictures.size();
            clickRow(*window, page * kPage - 101);
            QTRY_VERIFY_WITH_TIMEOUT(pictures.size() > before && window->pictureBox()->hasPicture(),
                                     kWaitMs);
        }
        const int beatsScrolled = heartbeat.beats();
        // And the capture went on meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(server.analyzeTally().received >= uploadsAtOpen + 5, kWaitMs);
        session.stop();
        heartbeat.stop();

        QVERIFY(beatsScrolled > 0); // the GUI thread turned while the pages were read
        qInfo("%d heartbeats, longest GUI gap %lld ms, %d uploads meanwhile", heartbeat.beats(),
              heartbeat.longestGapMs(), int(server.analyzeTally().received - uploadsAtOpen));
        // A sanity bound only: a query or a decode on the GUI thread holds it for seconds.
        QVERIFY2(heartbeat.longestGapMs() < 1000, "the GUI thread stalled");
    }
};

SOVRA_TEST_MAIN(QApplication, TestHistoryWindow)
#include "test_history_window.moc"
