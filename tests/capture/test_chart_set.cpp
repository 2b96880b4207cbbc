// Several charts at once: their names, their settings groups, and two charts relayed side by side
// against the local analysis server on 127.0.0.1, each with its own picture, words and files. The
// key lives in memory (see CMakeLists.txt).
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture_pictures.h"
#include "core/chart_name.h"
#include "local_analysis_server.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "record/journal_rows.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"

#include <QDir>
#include <QDirIterator>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

QString ownFolder() {
    return QFileInfo(SignalFile::defaultPath()).path();
}

QByteArray readOwn(const QString& name) {
    QFile file(ownFolder() + u'/' + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state= line of a status file's text.
QByteArray stateIn(const QByteArray& status) {
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith("state="))
            return line.mid(6);
    return {};
}

// Every file under the home that the program wrote as a signal or status file, relative to home.
QStringList signalFilesUnder(const QString& home) {
    QStringList found;
    QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.startsWith(u"sovra_signal"_s) || name.startsWith(u"sovra_status"_s))
            found.append(QDir(home).relativeFilePath(path));
    }
    found.sort();
    return found;
}

// One display, its left half red and its right half blue.
std::shared_ptr<FixedPictureSource> redAndBlue() {
    return std::make_shared<FixedPictureSource>(
        pictures::halves(QSize(400, 200), Qt::red, Qt::blue),
        QList<DisplayInfo>{{u"DP-1"_s, QRect(0, 0, 400, 200)}});
}

void storeRegion(Config& config, double x) {
    config.setRegionX(x);
    config.setRegionY(50);
    config.setRegionW(40);
    config.setRegionH(30);
    config.setRegionDisplay(u"DP-1"_s);
}

ScriptedReply signalReply(const QByteArray& word) {
    ScriptedReply reply;
    reply.body = R"({"signal":")" + word + R"(","rule":"R1"})";
    return reply;
}

} // namespace

class TestChartSet : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        QDir(ownFolder()).removeRecursively();
        // Each case's journal starts empty: the last word of a chart is kept across runs.
        for (const char* end : {"", "-wal", "-shm"})
            QFile::remove(Journal::defaultPath() + QLatin1StringView(end));
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        Config config;
        useLocalServer(config, m_server->baseUrl());
    }

    void cleanup() { m_server.reset(); }

    void namesAreChecked_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem"); // the start of the reason; empty: a good name
        QTest::newRow("symbol and period") << u"EURUSD_H1"_s << QString();
        QTest::newRow("dots and dashes") << u"XAU.USD-H4"_s << QString();
        QTest::newRow("64 characters") << QString(64, u'A') << QString();
        QTest::newRow("empty") << QString() << u"A chart needs a name."_s;
        QTest::newRow("a slash") << u"EURUSD/H1"_s
                                 << u"A chart's name may hold only letters A\u2013Z, digits, '.', "
                                    u"'_' and '-', not '/'."_s;
        QTest::newRow("a space") << u"EURUSD H1"_s
                                 << u"A chart's name may hold only letters A\u2013Z, digits, '.', "
                                    u"'_' and '-', not a space."_s;
        QTest::newRow("a control character") << u"EUR\u0001"_s << u"A chart's name may hold"_s;
        QTest::newRow("not latin") << u"ЕВРО"_s << u"A chart's name may hold"_s;
        QTest::newRow("dot dot") << u".."_s << u"A chart's name cannot be '.' or '..'."_s;
        QTest::newRow("dot") << u"."_s << u"A chart's name cannot be '.' or '..'."_s;
        QTest::newRow("dot dot in a path") << u"../x"_s << u"A chart's name may hold"_s;
        QTest::newRow("65 characters")
            << QString(65, u'A') << u"A chart's name has at most 64 characters; this one has 65."_s;
        QTest::newRow("a duplicate in other case")
            << u"gbpusd_m15"_s
            << u"Another chart is already named 'gbpusd_m15' (names are told apart regardless of "
               u"case)."_s;
    }

    // Only names that are safe as part of a file name, and unique whatever the case (a file
    // system may not tell the case apart), pass.
    void namesAreChecked() {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        const QString found = chartNameProblem(name, {u"GBPUSD_M15"_s});
        if (problem.isEmpty())
            QCOMPARE(found, QString());
        else
            QVERIFY2(found.startsWith(problem), qPrintable(found));
    }

    void namesAreProposedFromTitles_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("a terminal's chart")
            << u"12345678 - Broker: Demo - [EURUSD,H1]"_s << u"EURUSD_H1"_s;
        QTest::newRow("taken") << u"[GBPUSD,M15]"_s << u"GBPUSD_M15-2"_s;
        QTest::newRow("no brackets") << u"XAUUSD H4"_s << u"XAUUSD_H4"_s;
        QTest::newRow("a symbol with a suffix") << u"[US30.cash+,M5]"_s << u"US30.cash__M5"_s;
        QTest::newRow("path-like") << u"[../../etc]"_s << u".._.._etc"_s;
        QTest::newRow("nothing usable") << u"[ ///]"_s << u"CHART"_s;
        QTest::newRow("empty") << QString() << u"CHART"_s;
        QTest::newRow("long") << QString(100, u'Z') << QString(61, u'Z');
    }

    void namesAreProposedFromTitles() {
        QFETCH(QString, title);
        QFETCH(QString, proposed);
        const QString name = proposedChartName(title, {u"gbpusd_m15"_s});
        QCOMPARE(name, proposed);
        QCOMPARE(chartNameProblem(name, {u"gbpusd_m15"_s}), QString());
    }

    // A settings file from before there were charts is one chart: the same keys, untouched, and
    // the same files the terminal reads, with the chart's own files beside them.
    void anOldSettingsFileIsOneChart() {
        const auto source = redAndBlue();
        {
            Config old;
            storeRegion(old, 20);
        }
        Config::waitForSavedSettings();
        const QByteArray before = TestHome::settingsText();

        ChartSet charts(source, backendScreenLister(source));
        QCOMPARE(charts.count(), 1);
        QCOMPARE(charts.disabledCharts(), QStringList());
        QCOMPARE(charts.chart(0).chartName(), u"CHART"_s);
        m_server->enqueueReply(signalReply("BUY"));
        charts.start();
        QTRY_COMPARE_WITH_TIMEOUT(readOwn(u"sovra_signal.txt"_s), QByteArray("BUY"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readOwn(u"sovra_signal_CHART.txt"_s), QByteArray("BUY"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(stateIn(readOwn(u"sovra_status_CHART.txt"_s)),
                                  QByteArray("running"), kWaitMs);
        QCOMPARE(stateIn(readOwn(u"sovra_status.txt"_s)), QByteArray("running"));
        charts.stop();
        Config::waitForSavedSettings();
        QCOMPARE(TestHome::settingsText(), before);
    }

    // A group that cannot be used is named once and its chart not run; the others run, and
    // nothing is written for it anywhere.
    void unusableGroupsAreLeftOutAndNamed() {
        TestHome::writeSettingsText("[General]\n"
                                    "server_url=" +
                                    m_server->baseUrl().toString().toUtf8() +
                                    "\n"
                                    "interval_sec=0.1\n"
                                    "region_x=20\nregion_y=50\nregion_w=40\nregion_h=30\n"
                                    "region_display=DP-1\n"
                                    "chart_name=EURUSD_H1\n"
                                    "[chart_2]\nname=../x\n"
                                    "[chart_3]\nname=GOLD\nregion_x=abc\n"
                                    "[chart_4]\nname=eurusd_h1\n"
                                    "[chart_5]\nregion_y=5\n"
                                    "[chart_6]\nname=GBPUSD_M15\ninterval_sec=0.1\nregion_x=300\n"
                                    "region_y=50\nregion_w=40\nregion_h=30\nregion_display=DP-1\n"
                                    "[chart_x]\nname=IGNORED\n");
        {
            Config config;
            config.setAccountID(u"acct"_s);
        }
        const auto source = redAndBlue();
        ChartSet charts(source, backendScreenLister(source));
        QCOMPARE(charts.names(), (QStringList{u"EURUSD_H1"_s, u"GBPUSD_M15"_s}));
        const QStringList disabled = charts.disabledCharts();
        QCOMPARE(disabled.size(), 4);
        QVERIFY2(disabled[0].startsWith(u"The chart in settings group [chart_2] is not run: its "
                                        u"name is not usable: "_s),
                 qPrintable(disabled[0]));
        QCOMPARE(disabled[1],
                 u"The chart in settings group [chart_3] is not run: its region_x is not a "
                 u"number."_s);
        QCOMPARE(disabled[2], u"The chart in settings group [chart_4] is not run: another chart "
                              u"is named 'eurusd_h1'."_s);
        QCOMPARE(disabled[3],
                 u"The chart in settings group [chart_5] is not run: it has no name."_s);

        charts.start();
        QTRY_COMPARE_WITH_TIMEOUT(readOwn(u"sovra_signal_GBPUSD_M15.txt"_s).isEmpty(), false,
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readOwn(u"sovra_signal_EURUSD_H1.txt"_s).isEmpty(), false,
                                  kWaitMs);
        charts.stop();
        QStringList names;
        for (const QString& file : signalFilesUnder(QDir::homePath()))
            names.append(QFileInfo(file).fileName());
        names.sort();
        QCOMPARE(names,
                 (QStringList{u"sovra_signal.txt"_s, u"sovra_signal_EURUSD_H1.txt"_s,
                              u"sovra_signal_GBPUSD_M15.txt"_s, u"sovra_status.txt"_s,
                              u"sovra_status_EURUSD_H1.txt"_s, u"sovra_status_GBPUSD_M15.txt"_s}));
        // The unused groups are still in the file, for the user to mend.
        QVERIFY(TestHome::settingsText().contains("[chart_3]"));
    }

    // Two charts on two parts of the screen: each uploads its own part, and each file and status
    // file holds its own chart's words, whatever the other's.
    void twoChartsKeepTheirPicturesAndWords() {
        const auto source = redAndBlue();
        ChartSet charts(source, backendScreenLister(source));
        storeRegion(charts.chart(0).config(), 20);
        charts.renameChart(0, u"EURUSD_H1"_s);
        const auto added = charts.addChart(u"GBPUSD_M15"_s, [](Config& config) {
            storeRegion(config, 300);
            config.setIntervalSec(0.1);
        });
        QVERIFY(std::holds_alternative<CaptureSession*>(added));

        // Red pictures are EURUSD's: BUY then SELL; blue ones GBPUSD's: HOLD then BUY.
        int redSeen = 0;
        int blueSeen = 0;
        int otherSeen = 0;
        m_server->setAnswerer([&](const ReceivedRequest& request) -> std::optional<ScriptedReply> {
            const std::optional<QByteArray> png = LocalAnalysisServer::chartImageOf(request);
            if (!png)
                return std::nullopt;
            const QImage image = QImage::fromData(*png);
            const QRgb centre = image.pixel(image.width() / 2, image.height() / 2);
            if (pictures::isUniform(image, image.rect(), Qt::red))
                return signalReply(redSeen++ < 3 ? "BUY" : "SELL");
            if (pictures::isUniform(image, image.rect(), Qt::blue))
                return signalReply(blueSeen++ < 3 ? "HOLD" : "BUY");
            ++otherSeen;
            qWarning("a picture of neither chart: centre %08x", centre);
            return signalReply("WRONG");
        });

        const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
        charts.start();
        QTRY_VERIFY_WITH_TIMEOUT(redSeen > 5 && blueSeen > 5, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readOwn(u"sovra_signal_EURUSD_H1.txt"_s), QByteArray("SELL"),
                                  kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(readOwn(u"sovra_signal_GBPUSD_M15.txt"_s), QByteArray("BUY"),
                                  kWaitMs);
        charts.stop();
        QCOMPARE(otherSeen, 0);
        // The program's own file is the first chart's.
        QCOMPARE(readOwn(u"sovra_signal.txt"_s), QByteArray("SELL"));
        QVERIFY(readOwn(u"sovra_status_EURUSD_H1.txt"_s).startsWith("word=SELL\n"));
        QVERIFY(readOwn(u"sovra_status_GBPUSD_M15.txt"_s).startsWith("word=BUY\n"));
        QCOMPARE(charts.chart(0).signalWord(), u"SELL"_s);
        QCOMPARE(charts.chart(1).signalWord(), u"BUY"_s);

        // One journal, each chart's changes under its name.
        QFuture<void> written = charts.journal().whenWritten();
        QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), kWaitMs);
        JournalReader reader(charts.journal().path());
        const auto wordsOf = [&reader, startedMs](const QString& chart) {
            QStringList words; // this case's: the suite's journal keeps the others' too
            const QList<ChangeRow> rows = reader.changesBefore(0, 10, chart).result();
            for (const ChangeRow& row : rows) {
                if (row.utcMs < startedMs)
                    continue;
                if (row.chart != chart)
                    return QStringList{u"row of "_s + row.chart};
                words.prepend(row.word);
            }
            return words;
        };
        QCOMPARE(wordsOf(u"EURUSD_H1"_s), (QStringList{u"BUY"_s, u"SELL"_s}));
        QCOMPARE(wordsOf(u"GBPUSD_M15"_s), (QStringList{u"HOLD"_s, u"BUY"_s}));
    }

    // A chart added while the others run starts at once; a renamed chart writes its new files
    // from its next word; a removed chart's group leaves the settings and its status file says
    // it stopped. Bad names are refused with their reason and reach no path.
    void chartsComeAndGoWhileRunning() {
        const auto source = redAndBlue();
        ChartSet charts(source, backendScreenLister(source));
        storeRegion(charts.chart(0).config(), 20);
        QSignalSpy added(&charts, &ChartSet::chartAdded);
        QSignalSpy removed(&charts, &ChartSet::chartRemoved);
        charts.start();

        for (const QString& bad :
             {u"a/b"_s, u".."_s, u"a b"_s, QString(65, u'x'), u"chart"_s, QString()}) {
            const auto refused = charts.addChart(bad);
            QVERIFY2(std::holds_alternative<QString>(refused), qPrintable(bad));
            QVERIFY(!std::get<QString>(refused).isEmpty());
        }
        QCOMPARE(charts.count(), 1);
        QCOMPARE(added.count(), 0);

        const auto made = charts.addChart(u"GOLD"_s, [](Config& config) {
            storeRegion(config, 300);
            config.setIntervalSec(0.1);
        });
        QVERIFY(std::holds_alternative<CaptureSession*>(made));
        CaptureSession* gold = std::get<CaptureSession*>(made);
        QCOMPARE(added.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!readOwn(u"sovra_signal_GOLD.txt"_s).isEmpty(), kWaitMs);
        Config::waitForSavedSettings();
        QVERIFY(TestHome::settingsText().contains("[chart_2]"));
        QVERIFY(TestHome::settingsText().contains("name=GOLD"));

        QCOMPARE(charts.renameChart(1, u"../GOLD"_s).isEmpty(), false);
        QCOMPARE(charts.renameChart(1, u"chart"_s).isEmpty(), false);
        QCOMPARE(charts.renameChart(1, u"XAUUSD_H4"_s), QString());
        QCOMPARE(gold->chartName(), u"XAUUSD_H4"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!readOwn(u"sovra_signal_XAUUSD_H4.txt"_s).isEmpty(), kWaitMs);
        // The old name's files stay, saying the chart stopped there.
        QTRY_COMPARE_WITH_TIMEOUT(stateIn(readOwn(u"sovra_status_GOLD.txt"_s)),
                                  QByteArray("stopped"), kWaitMs);
        QTest::qWait(300);
        QCOMPARE(stateIn(readOwn(u"sovra_status_GOLD.txt"_s)), QByteArray("stopped"));
        QCOMPARE(stateIn(readOwn(u"sovra_status_XAUUSD_H4.txt"_s)), QByteArray("running"));

        QVERIFY(!charts.canRemove(0));
        charts.removeChart(0);
        QCOMPARE(charts.count(), 2);
        charts.removeChart(1);
        QCOMPARE(charts.count(), 1);
        QCOMPARE(removed.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(stateIn(readOwn(u"sovra_status_XAUUSD_H4.txt"_s)),
                                  QByteArray("stopped"), kWaitMs);
        Config::waitForSavedSettings();
        QVERIFY(!TestHome::settingsText().contains("chart_2"));
        QVERIFY(charts.chart(0).capture().isRunning());
        charts.stop();

        // Every file written has a name the program made.
        const QStringList files = signalFilesUnder(QFileInfo(ownFolder()).path());
        for (const QString& file : files)
            QVERIFY2(!file.contains(u".."_s) && !file.contains(u' '), qPrintable(file));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestChartSet)
#include "test_chart_set.moc"
