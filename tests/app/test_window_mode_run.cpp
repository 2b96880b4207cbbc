// The real program without a window, in window mode, on the session's X server with a real window
// manager (support/window-manager-session): the region stored in a window of another program
// (sovra-test-window) is what is uploaded, wherever that window goes; minimised, it sends nothing
// and the console says so once, and once more when it is back. The API key sits in the session's
// keyring.
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "support/keyring.h"
#include "support/test_api_key.h"
#include "support/test_home.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QString kProgram = QStringLiteral(SOVRA_CAPTURE_PROGRAM);
const QString kTestWindow = QStringLiteral(SOVRA_TEST_WINDOW_PROGRAM);
const QRect kPart(30, 20, 160, 100);

// A process with what it printed so far; killed when it goes.
class Run {
public:
    Run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { out += process.readAllStandardOutput(); });
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }
    ~Run() {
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

} // namespace

class TestWindowModeRun : public QObject {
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

    // The chart window of another program, and its id once it shows.
    std::unique_ptr<Run> openChart(quint32& id, const QString& title = u"EURUSD,H1"_s) {
        auto chart = std::make_unique<Run>(
            kTestWindow,
            QStringList{u"--instance"_s, u"terminal64.exe"_s, u"--class"_s, u"terminal64.exe"_s,
                        u"--title"_s, title, u"--size"_s, u"320x200"_s, u"--pos"_s, u"200,150"_s,
                        u"--picture"_s, u"unique"_s});
        if (!QTest::qWaitFor([&] { return chart->out.contains('\n'); }, kWaitMs))
            return nullptr;
        bool ok = false;
        id = QString::fromLatin1(chart->out.left(chart->out.indexOf('\n'))).toUInt(&ok, 16);
        return ok ? std::move(chart) : nullptr;
    }

    void storeWindow(quint32 id, const QString& title = u"EURUSD,H1"_s) {
        WindowIdentity identity;
        identity.id = id;
        identity.instanceName = u"terminal64.exe"_s;
        identity.className = u"terminal64.exe"_s;
        identity.title = title;
        Config config;
        config.setRegionX(kPart.x());
        config.setRegionY(kPart.y());
        config.setRegionW(kPart.width());
        config.setRegionH(kPart.height());
        config.setRegionWindow(windowIdentityText(identity));
        Config::waitForSavedSettings(); // the program reads the file
    }

    QImage nextUpload() {
        const qsizetype before = m_server->received().size();
        if (!QTest::qWaitFor([&] { return m_server->received().size() > before + 1; }, kWaitMs))
            return {};
        return pictures::uploadedImage(m_server->received().last().body)
            .convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("needs the throw-away keyring of scripts/isolated-session");
        QVERIFY(QFile::exists(kProgram));
        QVERIFY(QFile::exists(kTestWindow));
    }

    void init() {
        TestHome::clearSettings();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        m_runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid());
        Config config;
        config.setServerURL(m_server->baseUrl().toString());
        config.setAccountID(u"window-account"_s);
        config.setIntervalSec(0.2);
        QVERIFY(keyring::store(SecretStore::programService(), u"api_key"_s, testApiKey()));
    }

    void cleanup() {
        m_server.reset();
        m_runtime.reset();
    }

    void headlessFollowsTheStoredWindow_data() {
        QTest::addColumn<bool>("byNameOnly"); // stored with id 0, as a hand-written file may be
        QTest::newRow("by id") << false;
        QTest::newRow("by class and title") << true;
    }

    void headlessFollowsTheStoredWindow() {
        QFETCH(bool, byNameOnly);
        quint32 id = 0;
        const std::unique_ptr<Run> chart = openChart(id);
        QVERIFY(chart);
        storeWindow(byNameOnly ? 0 : id);
        const QImage expected = pictures::unique(QSize(320, 200)).copy(kPart);

        Run program(kProgram, {u"--headless"_s}, environment());
        QCOMPARE(nextUpload(), expected);
        QVERIFY(chart->command("move 640,420"));
        QCOMPARE(nextUpload(), expected);

        QVERIFY(chart->command("iconify"));
        QTRY_VERIFY_WITH_TIMEOUT(program.out.contains("is minimised: nothing is sent"), kWaitMs);
        QTest::qWait(400); // a frame grabbed before may still be on its way
        const qsizetype sent = m_server->received().size();
        QTest::qWait(800);
        QCOMPARE(m_server->received().size(), sent);
        QVERIFY(chart->command("restore"));
        QCOMPARE(nextUpload(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(program.out.contains("is back: capture goes on"), kWaitMs);
        QCOMPARE(program.out.count("is minimised: nothing is sent"), 1);
        QVERIFY(!program.out.contains(testApiKey().toUtf8()));
        if (byNameOnly) { // found, and kept for the next start
            QTRY_VERIFY_WITH_TIMEOUT(
                Config().regionWindow().value_or(QString()).contains(u"0x%1"_s.arg(id, 0, 16)),
                kWaitMs);
        }
    }

    // The terminal restarted with its window under a new id, logged in to another account, the
    // same chart in front: found by the chart in its title, kept under the new id, and followed
    // when its chart tab is switched away (nothing sent, one console line) and back.
    void aRestartedTerminalShowingTheSameChartIsFoundAgain() {
        quint32 oldId = 0;
        std::unique_ptr<Run> before =
            openChart(oldId, u"12345678 - Broker: Demo Account - [EURUSD,H1]"_s);
        QVERIFY(before);
        storeWindow(oldId, u"12345678 - Broker: Demo Account - [EURUSD,H1]"_s);
        quint32 id = 0;
        // Both run at once for a moment, so that the new window cannot have the old one's id.
        const std::unique_ptr<Run> chart =
            openChart(id, u"87654321 - Broker: Real Account - [EURUSD,H1]"_s);
        QVERIFY(chart);
        before.reset();
        QVERIFY(id != oldId);
        const QImage expected = pictures::unique(QSize(320, 200)).copy(kPart);

        Run program(kProgram, {u"--headless"_s}, environment());
        QCOMPARE(nextUpload(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(
            Config().regionWindow().value_or(QString()).contains(u"0x%1"_s.arg(id, 0, 16)),
            kWaitMs);

        QVERIFY(chart->command("title 87654321 - Broker: Real Account - [GBPUSD,M15]"));
        const QByteArray other = "The chart window now shows 'GBPUSD,M15' (picked on 'EURUSD,H1'): "
                                 "nothing is sent.";
        QTRY_VERIFY_WITH_TIMEOUT(program.out.contains(other), kWaitMs);
        QTest::qWait(400); // a frame grabbed before may still be on its way
        const qsizetype sent = m_server->received().size();
        QTest::qWait(800);
        QCOMPARE(m_server->received().size(), sent);
        QVERIFY(chart->command("title 87654321 - Broker: Real Account - [EURUSD,H1]"));
        QCOMPARE(nextUpload(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(program.out.contains("shows 'EURUSD,H1' again"), kWaitMs);
        QCOMPARE(program.out.count(other), 1);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWindowModeRun)
#include "test_window_mode_run.moc"
