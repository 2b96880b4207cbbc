// The real program started as a user or a service manager would: its command line, a run without
// a window against the local analysis server, the stop signals, the one-copy guard and its
// refusals, and the listing of the windows a region can be anchored to. Every run gets its own
// runtime folder; the API key sits in the session's keyring.
#include "capture_pictures.h"
#include "core/version.h"
#include "extra_x_server.h"
#include "local_analysis_server.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/keyring.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "terminals/status_file.h"
#include "x11_screen_painter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLockFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 20000;
const QString kProgram = QStringLiteral(SOVRA_CAPTURE_PROGRAM);
const QString kDemoChart = QStringLiteral(SOVRA_DEMO_CHART_PROGRAM);
const QString kTestWindow = QStringLiteral(SOVRA_TEST_WINDOW_PROGRAM);

QByteArray signalFileText() {
    QFile file(SignalFile::defaultPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString statusFilePath() {
    return QFile::decodeName(statusFileBeside(QFile::encodeName(SignalFile::defaultPath())));
}

// The status file beside the signal file, its times shown as "<set>" where it has them.
QByteArray statusShown() {
    QFile file(statusFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    QByteArray shown = file.readAll();
    static const QRegularExpression times(uR"(^(updated_\w+|reply_unix_ms|seq)=.+$)"_s,
                                          QRegularExpression::MultilineOption);
    return QString::fromLatin1(shown).replace(times, u"\\1=<set>"_s).toLatin1();
}

QByteArray readStatus() {
    QFile file(statusFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// One run of the program, with what it printed so far.
class ProgramRun {
public:
    ProgramRun(const QStringList& arguments, const QProcessEnvironment& environment) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { err += process.readAllStandardError(); });
        process.setProcessEnvironment(environment);
        process.start(kProgram, arguments);
    }
    ~ProgramRun() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool finished() const { return process.state() == QProcess::NotRunning; }
    void signal(int number) const { ::kill(pid_t(process.processId()), number); }
    // Console lines that name a signal word, in order, as "BUY", "SELL", …; only the chart's
    // named chart, when given.
    QStringList reportedWords(const QString& chart = u"CHART"_s) const {
        static const QRegularExpression line(
            uR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ([A-Za-z0-9._-]+): (BUY|SELL|HOLD) )"_s,
            QRegularExpression::MultilineOption);
        QStringList words;
        for (auto it = line.globalMatch(QString::fromUtf8(out)); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            if (match.captured(1) == chart)
                words << match.captured(2);
        }
        return words;
    }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

// A program the test needs beside the one it runs (a window), with what it printed so far; killed
// when it goes.
class Companion {
public:
    Companion(const QString& program, const QStringList& arguments,
              const QProcessEnvironment& environment) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }
    ~Companion() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Sends one command to sovra-test-window and waits for its answer.
    bool command(const QByteArray& line) {
        const qsizetype before = out.count("\nok");
        process.write(line + '\n');
        return QTest::qWaitFor([&] { return out.count("\nok") > before; }, kWaitMs);
    }

    QProcess process;
    QByteArray out;
};

// Blocks of 20 x 20 pixels, each its own colour, so that any area of the screen, also at half its
// size, tells where it was taken.
QImage blockPicture(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    for (int y = 0; y < size.height(); y += 20) {
        for (int x = 0; x < size.width(); x += 20)
            painter.fillRect(x, y, 20, 20, QColor(x / 20 * 7 % 256, y / 20 * 11 % 256, 128));
    }
    return picture;
}

// The name the window system gives the first monitor of the X display, as the window stores it.
QString firstMonitorName() {
    auto connected = X11ScreenSource::connect();
    auto* source = std::get_if<std::unique_ptr<X11ScreenSource>>(&connected);
    if (!source)
        return QString();
    const DisplayList displays = (*source)->displays();
    const auto* list = std::get_if<QList<DisplayInfo>>(&displays);
    return list && !list->isEmpty() ? list->first().name : QString();
}

ScriptedReply answer(const QByteArray& word, std::chrono::milliseconds delay = 0ms) {
    ScriptedReply reply;
    reply.body = R"({"signal": ")" + word + R"(", "rule_name": "scripted"})";
    reply.delay = delay;
    return reply;
}

// What the run and the listing say of the two groups storeCharts() writes by hand.
const QByteArray kNameRefused =
    "The chart in settings group [chart_3] is not run: its name is not usable: A chart's "
    "name may hold only letters A\u2013Z, digits, '.', '_' and '-', not '/'.";
const QByteArray kRegionRefused =
    "The chart in settings group [chart_4] is not run: its region_x is not a number.";

} // namespace

class TestUnattendedRun : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    std::unique_ptr<QTemporaryDir> m_runtime;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime->path());
        env.remove(u"WAYLAND_DISPLAY"_s);
        env.remove(u"XDG_SESSION_TYPE"_s);
        return env;
    }

    // Waits for the run to end by itself and returns its exit status.
    static int exitOf(ProgramRun& run) {
        if (!run.process.waitForFinished(kWaitMs))
            return -1;
        return run.process.exitStatus() == QProcess::NormalExit ? run.process.exitCode() : -2;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("needs the throw-away keyring of scripts/isolated-session");
        QVERIFY(QFile::exists(kProgram));
    }

    void init() {
        LocalServerOptions options;
        options.signalCycle = {u"BUY"_s, u"BUY"_s, u"SELL"_s};
        m_server = std::make_unique<LocalAnalysisServer>(options);
        QVERIFY(m_server->listen());
        m_runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid());
        QFile::remove(SignalFile::defaultPath());
        QFile::remove(statusFilePath());

        Config config;
        config.setServerURL(m_server->baseUrl().toString());
        config.setAccountID(u"unattended-account"_s);
        config.setIntervalSec(0.2);
        config.setRegionDisplay(QString()); // the first display, as the cases below expect
        config.setRegionScale(0.0);
        QVERIFY(keyring::store(SecretStore::programService(), u"api_key"_s, testApiKey()));
        Config::waitForSavedSettings(); // the program reads the file
    }

    void cleanup() {
        m_server.reset();
        m_runtime.reset();
        TestHome::clearSettings(); // each case starts from what init() stores
    }

    // Two charts besides the first, and two groups of the file a chart cannot be run from,
    // written by hand.
    static void storeCharts() {
        Config first;
        first.setChartName(u"EURUSD_H1"_s);
        Config second(SecretStore::shared(), Config::chartGroupName(2));
        second.setChartName(u"GBPUSD_M5"_s);
        second.setIntervalSec(0.3);
        second.setRegionX(10);
        second.setRegionY(20);
        second.setRegionW(64);
        second.setRegionH(48);
        second.setRegionDisplay(QString()); // the first display, as the first chart's
        Config::waitForSavedSettings();
        TestHome::writeSettingsText(TestHome::settingsText() +
                                    "\n[chart_3]\nname=../x\nregion_x=5\n"
                                    "\n[chart_4]\nname=USDJPY_D1\nregion_x=abc\n");
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("help") << QStringList{u"--help"_s} << 0 << u"--headless"_s << QString();
        QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << u"Usage: sovra-capture"_s << QString();
        QTest::newRow("version") << QStringList{u"--version"_s} << 0
                                 << u"sovra-capture "_s + QLatin1StringView(kVersion) << QString();
        QTest::newRow("unknown option")
            << QStringList{u"--bogus"_s} << 2 << QString() << u"Unknown option 'bogus'"_s;
        QTest::newRow("argument") << QStringList{u"now"_s} << 2 << QString()
                                  << u"unexpected argument \"now\""_s;
        QTest::newRow("value on a switch")
            << QStringList{u"--start=yes"_s} << 2 << QString() << u"Unexpected value"_s;
        QTest::newRow("help names the listing's order")
            << QStringList{u"--help"_s} << 0
            << u"--list-windows    print the windows a region can be anchored to, the frontmost "
               u"first"_s
            << QString();
        QTest::newRow("list windows and start") << QStringList{u"--list-windows"_s, u"--start"_s}
                                                << 2 << QString() << u"--list-windows only lists"_s;
        QTest::newRow("list windows headless") << QStringList{u"--headless"_s, u"--list-windows"_s}
                                               << 2 << QString() << u"--list-windows only lists"_s;
        // What it prints is tested with a journal of the test's own (tests/record).
        QTest::newRow("history") << QStringList{u"--history"_s} << 0 << QString() << QString();
        QTest::newRow("history of a count")
            << QStringList{u"--history"_s, u"5"_s} << 0 << QString() << QString();
        QTest::newRow("history of no count")
            << QStringList{u"--history"_s, u"0"_s} << 2 << QString()
            << u"--history takes a number of changes above 0, not \"0\""_s;
        QTest::newRow("history of words")
            << QStringList{u"--history"_s, u"many"_s} << 2 << QString() << u"not \"many\""_s;
        QTest::newRow("history headless") << QStringList{u"--history"_s, u"--headless"_s} << 2
                                          << QString() << u"--history only prints"_s;
        QTest::newRow("a count without history")
            << QStringList{u"5"_s} << 2 << QString() << u"unexpected argument \"5\""_s;
        QTest::newRow("help names --chart")
            << QStringList{u"--help"_s} << 0
            << u"--chart NAME      with --history: only the changes of the chart named NAME"_s
            << QString();
        QTest::newRow("history of a chart")
            << QStringList{u"--history"_s, u"5"_s, u"--chart"_s, u"EURUSD_H1"_s} << 0 << QString()
            << QString();
        QTest::newRow("history of a chart, count after")
            << QStringList{u"--history"_s, u"--chart=EURUSD_H1"_s, u"5"_s} << 0 << QString()
            << QString();
        QTest::newRow("chart without history")
            << QStringList{u"--chart"_s, u"EURUSD_H1"_s} << 2 << QString()
            << u"--chart names the chart whose changes --history prints, so it needs --history"_s;
        QTest::newRow("chart headless")
            << QStringList{u"--headless"_s, u"--chart"_s, u"EURUSD_H1"_s} << 2 << QString()
            << u"so it needs --history"_s;
        QTest::newRow("chart without a name") << QStringList{u"--history"_s, u"--chart"_s} << 2
                                              << QString() << u"Missing value after '--chart'"_s;
        QTest::newRow("chart of an empty name")
            << QStringList{u"--history"_s, u"--chart="_s} << 2 << QString()
            << u"--chart takes a chart's name (see --list-charts): A chart needs a name."_s;
        QTest::newRow("chart followed by an option")
            << QStringList{u"--history"_s, u"--chart"_s, u"--headless"_s} << 2 << QString()
            << u"--chart needs a chart's name after it, not the option \"--headless\""_s;
        QTest::newRow("chart of a path")
            << QStringList{u"--history"_s, u"--chart"_s, u"../x"_s} << 2 << QString()
            << u"A chart's name may hold only letters"_s;
        QTest::newRow("two charts")
            << QStringList{u"--history"_s, u"--chart"_s, u"A"_s, u"--chart"_s, u"B"_s} << 2
            << QString() << u"--chart names one chart, not 2"_s;
        QTest::newRow("list charts headless")
            << QStringList{u"--list-charts"_s, u"--headless"_s} << 2 << QString()
            << u"--list-charts only lists, so it takes no --start, --headless, --list-windows or "
               u"--history"_s;
        QTest::newRow("list charts and history") << QStringList{u"--history"_s, u"--list-charts"_s}
                                                 << 2 << QString() << u"--list-charts only lists"_s;
    }

    // Help and version on standard output; a command line it does not take gets the usage on
    // standard error, and nothing starts.
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        ProgramRun run(arguments, environment());
        QCOMPARE(exitOf(run), status);
        QVERIFY2(QString::fromUtf8(run.out).contains(out), run.out.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(err), run.err.constData());
        if (status != 0)
            QVERIFY(run.err.contains("Usage: sovra-capture"));
        QVERIFY(!QFile::exists(m_runtime->path() + u"/sovra-capture.lock"_s));
    }

    // Every change of signal word is one console line with its time; repeats print nothing; the
    // file holds the latest word; SIGTERM ends the run with status 0.
    void headlessRunReportsChanges() {
        ProgramRun run({u"--headless"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(run.reportedWords().size() >= 4, kWaitMs);
        const QStringList words = run.reportedWords();
        QCOMPARE(words.first(), u"BUY"_s);
        for (qsizetype i = 1; i < words.size(); ++i)
            QVERIFY2(words[i] != words[i - 1], qPrintable(words.join(u',')));
        QVERIFY(run.out.contains("BUY \u00B7 HTTP 200 \u00B7 local-cycle"_ba));
        QVERIFY(QList<QByteArray>({"BUY", "SELL"}).contains(signalFileText()));

        run.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), kWaitMs);
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(run.out.contains("SIGTERM received; stopping"));
        QVERIFY(!run.out.contains(testApiKey().toUtf8()));
    }

    // Every chart runs, each line of news about one starting with its name; a group of the file
    // that cannot be run is said once and left in the file, and the others run; each chart
    // writes its own signal and status files, and on the way out every status file says stopped.
    void headlessRunsEveryChart() {
        storeCharts();
        ProgramRun run({u"--headless"_s}, environment());
        QTRY_VERIFY2_WITH_TIMEOUT(!run.reportedWords(u"EURUSD_H1"_s).isEmpty() &&
                                      !run.reportedWords(u"GBPUSD_M5"_s).isEmpty(),
                                  run.out.constData(), kWaitMs);
        QVERIFY2(run.out.contains("EURUSD_H1: Capturing without a window every 0.2 s.\n"),
                 run.out.constData());
        QVERIFY(run.out.contains("GBPUSD_M5: Capturing without a window every 0.3 s.\n"));
        QCOMPARE(run.out.count("SIGTERM or Ctrl+C ends the run.\n"), 1);
        QCOMPARE(run.out.count(kNameRefused), 1);
        QCOMPARE(run.out.count(kRegionRefused), 1);
        QVERIFY(!run.out.contains("USDJPY_D1:"));

        run.signal(SIGTERM);
        QCOMPARE(exitOf(run), 0);
        // Every line of news (a time first) is about a chart and names it, or is the run's own.
        static const QRegularExpression news(uR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)"_s);
        for (const QByteArray& line : run.out.split('\n')) {
            const QRegularExpressionMatch match = news.match(QString::fromUtf8(line));
            if (!match.hasMatch() || match.captured(1).contains(u"received; stopping"_s))
                continue;
            QVERIFY2(match.captured(1).startsWith(u"EURUSD_H1: "_s) ||
                         match.captured(1).startsWith(u"GBPUSD_M5: "_s),
                     line.constData());
        }
        const QString folder = QFileInfo(SignalFile::defaultPath()).path() + u'/';
        for (const char* name :
             {"sovra_status.txt", "sovra_status_EURUSD_H1.txt", "sovra_status_GBPUSD_M5.txt"}) {
            QFile status(folder + QLatin1StringView(name));
            QVERIFY2(status.open(QIODevice::ReadOnly), name);
            QVERIFY2(status.readAll().contains("\nstate=stopped\n"), name);
        }
        QVERIFY(QFile::exists(folder + u"sovra_signal_EURUSD_H1.txt"_s));
        QVERIFY(!QFile::exists(folder + u"sovra_signal_USDJPY_D1.txt"_s));
        const QByteArray kept = TestHome::settingsText();
        QVERIFY2(kept.contains("[chart_3]\nname=../x\nregion_x=5\n"), kept.constData());
        QVERIFY2(kept.contains("[chart_4]\nname=USDJPY_D1\nregion_x=abc\n"), kept.constData());
    }

    // Each chart's name, target, interval and every file it writes, in its own folder and in
    // each chosen terminal's, then the groups that cannot be run; on standard output, also
    // without a display and beside a run, changing nothing.
    void listCharts() {
        storeCharts();
        Config first;
        first.setRegionWindow(
            u"{\"system\":\"x11\",\"id\":\"0x1e00007\",\"class\":\"terminal64.exe\","
            u"\"title\":\"EURUSD,H1 \\u001b[1m\"}"_s);
        first.setRegionX(5);
        first.setRegionY(6);
        first.setRegionW(300);
        first.setRegionH(200.5);
        const QByteArray terminal = QFile::encodeName(QDir::homePath()) +
                                    "/.wine/drive_c/users/me/AppData/Roaming/MetaQuotes/Terminal/"
                                    "Common";
        first.setTerminalFolders({terminal});
        Config(SecretStore::shared(), Config::chartGroupName(2)).setRegionDisplay(u"HDMI-1"_s);
        Config::waitForSavedSettings();
        const QByteArray settingsBefore = TestHome::settingsText();
        ProgramRun running({u"--headless"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(running.out.contains("SIGTERM or Ctrl+C ends the run."), kWaitMs);

        QProcessEnvironment env = environment();
        env.remove(u"DISPLAY"_s);
        ProgramRun run({u"--list-charts"_s}, env);
        QCOMPARE(exitOf(run), 0);
        const QByteArray own = "~/Library/Application Support/MetaQuotes/Terminal/Common/Files/";
        const QByteArray wine =
            "~/.wine/drive_c/users/me/AppData/Roaming/MetaQuotes/Terminal/Common/Files/";
        const QByteArray pad = "            ";
        const QByteArrayList expected{
            "EURUSD_H1",
            "  captures: window \"EURUSD,H1 \\x1b[1m\", the region 300x200.5 at 5,6 in it",
            "  every:    0.2 s",
            "  writes:   " + own + "sovra_signal.txt",
            pad + own + "sovra_status.txt",
            pad + own + "sovra_signal_EURUSD_H1.txt",
            pad + own + "sovra_status_EURUSD_H1.txt",
            pad + wine + "sovra_signal.txt",
            pad + wine + "sovra_status.txt",
            pad + wine + "sovra_signal_EURUSD_H1.txt",
            pad + wine + "sovra_status_EURUSD_H1.txt",
            "",
            "GBPUSD_M5",
            "  captures: the screen region 64x48 at 10,20 on display \"HDMI-1\"",
            "  every:    0.3 s",
            "  writes:   " + own + "sovra_signal_GBPUSD_M5.txt",
            pad + own + "sovra_status_GBPUSD_M5.txt",
            pad + wine + "sovra_signal_GBPUSD_M5.txt",
            pad + wine + "sovra_status_GBPUSD_M5.txt",
            "",
            kNameRefused,
            kRegionRefused,
            "", // after the last line's end
        };
        QCOMPARE(run.out.split('\n'), expected); // the first line that differs
        QVERIFY2(!run.err.contains("sovra-capture:"), run.err.constData());
        QVERIFY(!running.finished());
        QVERIFY(!running.out.contains("Another start asked"));
        running.signal(SIGTERM);
        QCOMPARE(exitOf(running), 0);
        const QByteArray settingsAfter = TestHome::settingsText();
        QVERIFY(settingsAfter.contains("[chart_3]\nname=../x\nregion_x=5\n"));
        QCOMPARE(settingsAfter.count("[chart_"), settingsBefore.count("[chart_"));
    }

    void headlessCapturesTheRegionTheWindowPicked_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<double>("scale");
        QTest::newRow("the picked display") << u"first"_s << 0.0;
        QTest::newRow("at the scale recorded for it") << u"first"_s << 2.0;
        QTest::newRow("files from before displays had names") << QString() << 0.0;
    }

    // A region stored by the window (in points, on a display named as the window system names it,
    // with the scale the window saw) is the same area of the screen without a window: the frames
    // uploaded show what lies there.
    void headlessCapturesTheRegionTheWindowPicked() {
        QFETCH(QString, display);
        QFETCH(double, scale);
        X11ScreenPainter painter;
        QVERIFY2(painter.problem().isEmpty(), qPrintable(painter.problem()));
        const QImage screen = blockPicture(painter.screenSize());
        painter.paint(screen);
        const QString name = display.isEmpty() ? QString() : firstMonitorName();
        QVERIFY(display.isEmpty() || !name.isEmpty());

        Config config;
        const QRectF region(40, 60, 160, 100); // points
        config.setRegionX(region.x());
        config.setRegionY(region.y());
        config.setRegionW(region.width());
        config.setRegionH(region.height());
        config.setRegionDisplay(name);
        config.setRegionScale(scale);
        Config::waitForSavedSettings(); // the program reads the file

        ProgramRun run({u"--headless"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(!m_server->received().isEmpty(), kWaitMs);
        const QImage sent = pictures::uploadedImage(m_server->received().first().body);
        run.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), kWaitMs);
        QVERIFY2(!run.out.contains("not connected"), run.out.constData());

        // One pixel a point, taken from the pixels the points cover at the display's scale.
        const double pixelsPerPoint = scale > 0 ? scale : 1.0;
        QCOMPARE(sent.size(), region.size().toSize());
        const QImage expected =
            screen
                .copy(QRectF(region.topLeft() * pixelsPerPoint, region.size() * pixelsPerPoint)
                          .toRect())
                .scaled(sent.size());
        // Block centres only: how a scaled edge is blended is the scaler's business.
        for (int y = 10; y < sent.height(); y += 20) {
            for (int x = 10; x < sent.width(); x += 20)
                QCOMPARE(sent.pixel(x, y), expected.pixel(x, y));
        }
    }

    // A display that is really gone is said so, and nothing is uploaded.
    void headlessSaysWhenTheRegionsDisplayIsGone() {
        Config().setRegionDisplay(u"HDMI-9"_s);
        Config::waitForSavedSettings();
        ProgramRun run({u"--headless"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(
            run.out.contains(
                "CHART: The display \"HDMI-9\" is not connected. Select the region again."),
            kWaitMs);
        QVERIFY(run.out.contains("Capture not started: the region's display \"HDMI-9\""));
        QTest::qWait(500);
        QCOMPARE(m_server->analyzeTally().received, 0);
        run.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), kWaitMs);
        QCOMPARE(run.process.exitCode(), 0);
    }

    // The X server a run reads from ends and another starts on the same display (a service that
    // restarts Xvfb): the run says so once, opens the display again by itself and uploads the new
    // server's picture, saying so once; the failing ticks in between add no lines.
    void headlessCapturesAgainWhenTheDisplayComesBack() {
        const QStringList screen{u"-screen"_s, u"0"_s, u"320x240x24"_s};
        auto server = extraXServerOnAnUnusualNumber(QStringList{u"-wr"_s} + screen);
        QVERIFY2(server, "Xvfb did not start");
        const QString display = server->display();
        Config config;
        config.setRegionX(10);
        config.setRegionY(10);
        config.setRegionW(100);
        config.setRegionH(80);
        Config::waitForSavedSettings();
        QProcessEnvironment env = environment();
        env.insert(u"DISPLAY"_s, display);
        ProgramRun run({u"--headless"_s}, env);
        const auto lastUploadIs = [this](QRgb colour) {
            const QList<ReceivedRequest> received = m_server->received();
            if (received.isEmpty())
                return false;
            const QImage sent = pictures::uploadedImage(received.last().body);
            return !sent.isNull() && sent.pixel(50, 40) == colour;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastUploadIs(qRgb(255, 255, 255)), kWaitMs);

        server.reset();
        const QByteArray gone = "X11: the connection to display " + display.toUtf8() + " is gone";
        QTRY_VERIFY_WITH_TIMEOUT(run.out.contains(gone), kWaitMs);
        // Ticks at 0.2 s and at least one attempt to open the display that fails.
        QTest::qWait(2500);
        const qsizetype uploadsBefore = m_server->received().size();
        server = std::make_unique<ExtraXServer>(QStringList{display, u"-br"_s} + screen);
        QCOMPARE(server->display(), display);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_server->received().size() > uploadsBefore && lastUploadIs(qRgb(0, 0, 0)), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(run.out.contains("Screen capture works again."), kWaitMs);
        run.signal(SIGTERM);
        QCOMPARE(exitOf(run), 0);
        QVERIFY2(run.out.count(gone) == 1, run.out.constData());
        QVERIFY2(run.out.count("is gone; capturing goes on when it is back.") == 1,
                 run.out.constData());
        QVERIFY2(run.out.count("Screen capture works again.") == 1, run.out.constData());
        // Those two lines, however many ticks failed, whichever request first met the break.
        QVERIFY2(run.out.count("Screen capture failed") == 2, run.out.constData());
    }

    // Qt's window cannot outlive its display: the window face ends, but says why.
    void windowSaysItsDisplayIsGone() {
        auto server =
            std::make_unique<ExtraXServer>(QStringList{u"-screen"_s, u"0"_s, u"640x480x24"_s});
        const QString display = server->display();
        QVERIFY(!display.isEmpty());
        QProcessEnvironment env = environment();
        env.insert(u"DISPLAY"_s, display);
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        ProgramRun run({}, env);
        QTRY_VERIFY_WITH_TIMEOUT(run.out.contains("Screen capture: X11"), kWaitMs);
        server.reset();
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), kWaitMs);
        const QByteArray line = "The display " + display.toUtf8() + " is gone; the window ends.";
        QVERIFY2(run.out.count(line) == 1,
                 (run.out + run.err + "exit status " +
                  QByteArray::number(run.process.exitStatus() == QProcess::CrashExit
                                         ? -1
                                         : run.process.exitCode()))
                     .constData());
    }

    void stopsWhileUploadWaits_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QByteArray>("name");
        const QStringList headless{u"--headless"_s};
        QTest::newRow("headless, SIGTERM") << headless << SIGTERM << "SIGTERM"_ba;
        QTest::newRow("headless, SIGINT") << headless << SIGINT << "SIGINT"_ba;
        QTest::newRow("headless, SIGHUP") << headless << SIGHUP << "SIGHUP"_ba;
        QTest::newRow("window, SIGTERM") << QStringList{u"--start"_s} << SIGTERM << "SIGTERM"_ba;
    }

    // A server that holds its answers for a minute keeps nobody: the run ends at once with
    // status 0, the signal file holds the whole last word, and the status file beside it says
    // the run stopped, with the last reply's word, time and status.
    void stopsWhileUploadWaits() {
        QFETCH(QStringList, arguments);
        QFETCH(int, signalNumber);
        QFETCH(QByteArray, name);
        m_server->enqueueReply(answer("SELL"));
        for (int i = 0; i < 10; ++i)
            m_server->enqueueReply(answer("BUY", 60s));
        ProgramRun run(arguments, environment());
        QTRY_COMPARE_WITH_TIMEOUT(signalFileText(), "SELL"_ba, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->analyzeTally().received >= 2, kWaitMs);
        const QByteArray running = "word=SELL\nupdated_utc=<set>\nupdated_unix_ms=<set>\nhttp=200\n"
                                   "state=running\nreply_unix_ms=<set>\nseq=<set>\n";
        QTRY_COMPARE_WITH_TIMEOUT(statusShown(), running, kWaitMs);
        const QByteArray lastReply = readStatus();

        run.signal(signalNumber);
        // Far less than the server's minute: nothing waited for the held answers.
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), 15000);
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(run.out.contains(name + " received; stopping"));
        QCOMPARE(signalFileText(), "SELL"_ba);
        // The same word, times and status, the state stopped, and a later seq; the held uploads'
        // silence may have been written in between.
        const QByteArray stopped = readStatus();
        QCOMPARE(stopped.left(stopped.indexOf("state=")),
                 lastReply.left(lastReply.indexOf("state=")));
        QVERIFY2(stopped.contains("\nstate=stopped\n"), stopped.constData());
        QCOMPARE(stopped.mid(stopped.indexOf("reply_unix_ms=")).split('\n').first(),
                 lastReply.mid(lastReply.indexOf("reply_unix_ms=")).split('\n').first());
        QVERIFY(statusFileSeq(stopped) > statusFileSeq(lastReply));
        QVERIFY(!QFile::exists(m_runtime->path() + u"/sovra-capture.socket"_s));
    }

    // The window opens and stays stopped; the console says why.
    void startWithoutAccountStaysStopped() {
        Config().setAccountID(QString());
        ProgramRun run({u"--start"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(run.out.contains("Not started: the Account ID is missing."),
                                 kWaitMs);
        QVERIFY(!run.finished());
        run.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(run.finished(), kWaitMs);
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(m_server->analyzeTally().received, 0);
    }

    void secondStartHandsOver_data() {
        QTest::addColumn<QStringList>("second");
        QTest::newRow("headless") << QStringList{u"--headless"_s};
        QTest::newRow("window") << QStringList();
        QTest::newRow("window, start") << QStringList{u"--start"_s};
    }

    // The second copy asks the first to show itself and leaves with status 0; the first goes on.
    void secondStartHandsOver() {
        QFETCH(QStringList, second);
        ProgramRun first({u"--headless"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(first.out.contains("Capturing without a window"), kWaitMs);

        ProgramRun again(second, environment());
        QTRY_VERIFY_WITH_TIMEOUT(again.finished(), kWaitMs);
        QCOMPARE(again.process.exitCode(), 0);
        QCOMPARE(again.out.count('\n'), 1);
        QVERIFY2(again.out.contains("SOVRA Capture is already running (process " +
                                    QByteArray::number(first.process.processId()) + ")"),
                 again.out.constData());
        QTRY_VERIFY_WITH_TIMEOUT(first.out.contains("Another start asked for this program"),
                                 kWaitMs);

        const qsizetype words = first.reportedWords().size();
        QTRY_VERIFY_WITH_TIMEOUT(first.reportedWords().size() > words, kWaitMs);
        QVERIFY(!first.finished());
        first.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(first.finished(), kWaitMs);
        QCOMPARE(first.process.exitCode(), 0);
    }

    // A copy that was killed leaves its lock and socket behind; the next start takes both over.
    void lockOfACrashedRunIsTakenOver() {
        {
            ProgramRun crashed({u"--headless"_s}, environment());
            QTRY_VERIFY_WITH_TIMEOUT(crashed.out.contains("Capturing without a window"), kWaitMs);
            crashed.signal(SIGKILL);
            QTRY_VERIFY_WITH_TIMEOUT(crashed.finished(), kWaitMs);
        }
        QVERIFY(QFile::exists(m_runtime->path() + u"/sovra-capture.lock"_s));
        QVERIFY(QFile::exists(m_runtime->path() + u"/sovra-capture.socket"_s));

        ProgramRun next({u"--headless"_s}, environment());
        QTRY_VERIFY_WITH_TIMEOUT(next.out.contains("Capturing without a window"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!next.reportedWords().isEmpty(), kWaitMs);
        next.signal(SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(next.finished(), kWaitMs);
        QCOMPARE(next.process.exitCode(), 0);
    }

    void refusesWhenTheGuardCannotWork_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("message");
        QTest::newRow("runtime folder is a file") << u"file"_s << u"is not a folder"_s;
        QTest::newRow("holder does not answer") << u"silent"_s << u"does not answer"_s;
    }

    // Never a second copy in silence: a clear sentence on standard error and status 1.
    void refusesWhenTheGuardCannotWork() {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        QProcessEnvironment env = environment();
        QLockFile held(m_runtime->path() + u"/sovra-capture.lock"_s);
        if (situation == u"file"_s) {
            const QString notAFolder = m_runtime->path() + u"/plain-file"_s;
            QFile file(notAFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            env.insert(u"XDG_RUNTIME_DIR"_s, notAFolder);
        } else {
            QVERIFY(held.tryLock(0)); // a live holder that never listens
        }
        ProgramRun run({u"--headless"_s}, env);
        QCOMPARE(exitOf(run), 1);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        QVERIFY(!run.out.contains("Capturing"));
        QCOMPARE(m_server->analyzeTally().received, 0);
    }

    void headlessNeedsItsSettings_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("message");
        QTest::newRow("account") << u"account"_s << u"the Account ID is missing"_s;
        QTest::newRow("key") << u"key"_s << u"the API key is missing"_s;
        QTest::newRow("account and key")
            << u"both"_s << u"the Account ID and the API key are missing"_s;
        QTest::newRow("display") << u"display"_s << u"needs a display to capture"_s;
    }

    // Status 2 and a sentence that says what to do; nothing is uploaded and no setting is lost.
    void headlessNeedsItsSettings() {
        QFETCH(QString, missing);
        QFETCH(QString, message);
        QProcessEnvironment env = environment();
        Config config;
        if (missing == u"account"_s || missing == u"both"_s)
            config.setAccountID(QString());
        if (missing == u"key"_s || missing == u"both"_s)
            keyring::clear(SecretStore::programService(), u"api_key"_s);
        if (missing == u"display"_s)
            env.remove(u"DISPLAY"_s);
        const QByteArray settingsBefore = TestHome::settingsText();

        ProgramRun run({u"--headless"_s}, env);
        QCOMPARE(exitOf(run), 2);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        QCOMPARE(m_server->analyzeTally().received, 0);
        QCOMPARE(TestHome::settingsText(), settingsBefore);
        if (missing == u"display"_s) {
            QVERIFY(run.err.contains("systemctl --user import-environment DISPLAY XAUTHORITY"));
            QCOMPARE(keyring::lookup(SecretStore::programService(), u"api_key"_s),
                     std::optional<QString>(testApiKey()));
        }
    }

    void listWindowsNeedsWindowsToSee_data() {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("message");
        QTest::newRow("no display") << u"none"_s
                                    << u"--list-windows needs a display whose windows to list, "
                                       u"and there is none: no screen source: DISPLAY is not set"_s;
        QTest::newRow("Wayland") << u"wayland"_s
                                 << u"this screen backend cannot see other programs' windows"_s;
    }

    // Where the backend sees no windows of others, status 2 and why; nothing is listed.
    void listWindowsNeedsWindowsToSee() {
        QFETCH(QString, desktop);
        QFETCH(QString, message);
        QProcessEnvironment env = environment();
        if (desktop == u"none"_s)
            env.remove(u"DISPLAY"_s);
        else
            env.insert(u"WAYLAND_DISPLAY"_s, u"wayland-sovra-none"_s);
        ProgramRun run({u"--list-windows"_s}, env);
        QCOMPARE(exitOf(run), 2);
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
        QVERIFY2(!run.out.contains("0x"), run.out.constData());
    }

    // The windows a window manager manages on an X server of the test's own, by the ids the server
    // gave them, the frontmost first; titles stay on their line and send the terminal no control
    // character, and a minimised window is marked.
    // One of them is the demo's chart, which the demo finds by the class and title listed here.
    void listWindowsOfTheDisplay() {
        const ExtraXServer server({u"-screen"_s, u"0"_s, u"1024x768x24"_s});
        QVERIFY(!server.display().isEmpty());
        const WindowManagerOn manager(server.display());
        QVERIFY2(manager.running(), "no window manager took the display (ctest names its session "
                                    "in SOVRA_WINDOW_MANAGER_SESSION)");
        QProcessEnvironment env = environment();
        env.insert(u"DISPLAY"_s, server.display());
        const auto listing = [&env] {
            ProgramRun run({u"--list-windows"_s}, env);
            if (exitOf(run) != 0)
                return u"status %1: %2"_s.arg(run.process.exitCode())
                    .arg(QString::fromUtf8(run.err));
            // Standard output is the list and nothing else: the backend's line goes to standard
            // error, where a script that reads the list does not look.
            if (!run.err.contains("Screen capture: X11"))
                return u"no backend line on standard error: "_s + QString::fromUtf8(run.err);
            QStringList windows = QString::fromUtf8(run.out).split(u'\n');
            if (windows.takeLast() != QString())
                return u"no line break at the end: "_s + QString::fromUtf8(run.out);
            for (const QString& line : std::as_const(windows)) {
                if (!line.startsWith(u"0x"_s))
                    return u"not a window's line: "_s + line;
            }
            return windows.join(u'\n');
        };

        const Companion chart(kDemoChart, {u"--pos"_s, u"400,100"_s, u"--size"_s, u"300x200"_s},
                              env);
        static const QRegularExpression chartLine(
            uR"(^0x[0-9a-f]{8}  sovra-demo-chart  "EURUSD,H1"$)"_s);
        QTRY_VERIFY_WITH_TIMEOUT(chartLine.match(listing()).hasMatch(), kWaitMs);
        const QString chartShown = listing();

        Companion window(kTestWindow,
                         {u"--display"_s, server.display(), u"--instance"_s, u"terminal64.exe"_s,
                          u"--class"_s, u"terminal64.exe"_s, u"--title"_s,
                          u"GBPUSD,M5 \"live\" \\ 2 \x1b[1m\u009b"_s, u"--pos"_s, u"50,50"_s},
                         env);
        QVERIFY(QTest::qWaitFor([&] { return window.out.contains('\n'); }, kWaitMs));
        const quint32 id = window.out.left(window.out.indexOf('\n')).toUInt(nullptr, 16);
        QVERIFY(id != 0);
        const QString windowShown =
            u"0x%1  terminal64.exe  \"GBPUSD,M5 \\\"live\\\" \\\\ 2 \\x1b[1m\\x9b\""_s.arg(
                id, 8, 16, QChar(u'0'));

        QVERIFY(window.command("raise"));
        QTRY_COMPARE_WITH_TIMEOUT(listing(), windowShown + u'\n' + chartShown, kWaitMs);
        QVERIFY(window.command("iconify"));
        // Where a minimised window stands among the others is the window manager's choice.
        QStringList shown = listing().split(u'\n');
        QStringList expected{windowShown + u"  (minimised)"_s, chartShown};
        shown.sort();
        expected.sort();
        QCOMPARE(shown, expected);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestUnattendedRun)
#include "test_unattended_run.moc"
