// The history window opening on a journal of 100,000 changes (a 640x400 picture every hundredth),
// as a user opens it after weeks of running: the longest time the GUI thread could not get to its
// events from the window's construction until its first page, its count and the newest change's
// picture show (goal under 50 ms), then the same while the list is scrolled through further pages
// and rows are picked. Each run opens a new window and reader on the same file; the journal is
// written first through SQLite into a temporary folder. A measuring tool: it prints figures and
// never judges them.
//
// Needs an X display (bench/run starts one).
#include "bench_stats.h"
#include "known_journal.h"
#include "record/journal_reader.h"
#include "stall_probe.h"
#include "ui/change_table_model.h"
#include "ui/history_window.h"
#include "ui/picture_box.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr double kGoalMs = 50;

// Runs the event loop until done() or 30 s; false when it never came.
template <typename Done> bool waitUntil(Done done) {
    QDeadlineTimer deadline(30'000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath(u"data"_s).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toLocal8Bit());
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"The history window opening on a large journal."_s);
    parser.addHelpOption();
    const QCommandLineOption rowsOption(u"rows"_s, u"Changes in the journal."_s, u"N"_s,
                                        u"100000"_s);
    const QCommandLineOption runsOption(u"runs"_s, u"Times the window is opened."_s, u"N"_s,
                                        u"10"_s);
    const QCommandLineOption pagesOption(u"pages"_s, u"Pages scrolled through in each run."_s,
                                         u"N"_s, u"10"_s);
    parser.addOptions({rowsOption, runsOption, pagesOption});
    parser.process(app);
    const int rows = std::max(1, parser.value(rowsOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int pages = std::max(0, parser.value(pagesOption).toInt());

    const qint64 writeStart = nowNs();
    KnownJournal journal(home.filePath(u"data/sovra/journal.sqlite"_s));
    QList<QByteArray> hues;
    for (int hue = 0; hue < 360; hue += 30)
        hues.append(KnownJournal::solidPng({640, 400}, QColor::fromHsv(hue, 200, 200)));
    QList<QByteArray> pngs(rows);
    for (int i = 0; i < rows; i += 100)
        pngs[rows - 1 - i] = hues.at(i / 100 % hues.size()); // the newest has one
    if (!journal.isValid() || !journal.append(KnownJournal::generated(rows, 1709301780250), pngs))
        return 2;
    print(
        u"journal: %1 changes, a 640x400 picture every hundredth, written in %2 ms"_s.arg(rows).arg(
            number(msSince(writeStart), 0)));

    QList<double> openGaps, scrollGaps, firstPageMs;
    for (int run = 0; run < runs; ++run) {
        StallProbe probe;
        probe.start();
        const qint64 start = nowNs();
        auto reader = std::make_unique<JournalReader>(journal.path());
        auto window = std::make_unique<HistoryWindow>(*reader);
        window->show();
        const bool opened = waitUntil([&] {
            return window->model().rowCount() > 0 && !window->model().isLoading() &&
                   window->pictureBox()->hasPicture();
        });
        firstPageMs.append(msSince(start));
        // The count comes last: one more turn for it.
        waitOnEvents(std::chrono::milliseconds(50));
        probe.stop();
        if (!opened) {
            print(u"the window did not show its first page within 30 s"_s);
            return 1;
        }
        openGaps.append(probe.longestStallMs());

        probe.start();
        QTableView* table = window->table();
        for (int page = 2; page <= pages + 1; ++page) {
            QScrollBar* bar = table->verticalScrollBar();
            bar->setValue(bar->maximum());
            if (!waitUntil([&] {
                    return window->model().rowCount() >= page * 500 || window->model().atEnd();
                }))
                return 1;
            table->selectRow(window->model().rowCount() - 100);
            waitOnEvents(std::chrono::milliseconds(20));
        }
        probe.stop();
        scrollGaps.append(probe.longestStallMs());
        window.reset();
        reader.reset();
        waitOnEvents(std::chrono::milliseconds(100));
    }

    const auto worst = [](const QList<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };
    print(u"opening, until the first page and the newest picture show: %1"_s.arg(
        describe(summarize(firstPageMs))));
    print(u"longest GUI gap while opening: %1"_s.arg(describe(summarize(openGaps))));
    print(u"longest GUI gap while scrolling through %1 more pages: %2"_s.arg(pages).arg(
        describe(summarize(scrollGaps))));
    const double worstOpen = worst(openGaps);
    print(u"%1: longest GUI gap while the history window opens on %2 changes is %3 ms "
          u"(target < %4 ms)"_s.arg(worstOpen < kGoalMs ? u"target met"_s : u"target missed"_s)
              .arg(rows)
              .arg(number(worstOpen, 2))
              .arg(number(kGoalMs, 0)));
    print(keyValue(u"history_open_longest_gui_gap_ms"_s, worstOpen, 2));
    print(keyValue(u"history_scroll_longest_gui_gap_ms"_s, worst(scrollGaps), 2));
    print(keyValue(u"history_first_page_ms"_s, median(firstPageMs), 1));
    return 0;
}
