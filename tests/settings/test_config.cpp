#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/keyring.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"

#include <QDir>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>
#include <QtTest>
#include <cmath>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QStringList kPlainKeys = {u"server_url"_s,   u"account_id"_s, u"device_id"_s,
                                u"interval_sec"_s, u"region_x"_s,   u"region_y"_s,
                                u"region_w"_s,     u"region_h"_s,   u"terminal_folders"_s};
const QRegularExpression kDeviceIdShape(u"^mac-[0-9A-F]{8}-[0-9A-F]$"_s);
} // namespace

class TestConfig : public QObject {
    Q_OBJECT

    QSet<QByteArray> m_refusalTold; // keys whose refused value the console has told of

private Q_SLOTS:
    void init() { TestHome::clearSettings(); }

    void firstRunReadsDefaultsAndWritesNothing() {
        Config config;
        QCOMPARE(config.serverURL(), Config::defaultServerUrl());
        QVERIFY(config.serverURL().startsWith(u"https://"_s));
        QCOMPARE(config.accountID(), QString());
        QCOMPARE(config.intervalSec(), 3.0);
        QCOMPARE(config.regionRect(), QRectF(200, 150, 640, 400));
        QVERIFY(kDeviceIdShape.match(config.deviceID()).hasMatch());
        QCOMPARE(config.deviceID(), config.deviceID());
        QVERIFY(!QFile::exists(TestHome::settingsFile()));
    }

    void instancesAgreeButOwnTheirDeviceIdUntilReset() {
        Config first;
        Config second;
        QVERIFY(first.deviceID() != second.deviceID());

        first.setServerURL(u"http://127.0.0.1:8080/base/"_s);
        first.setIntervalSec(2.5);
        first.setRegionX(-12.25);
        QCOMPARE(second.serverURL(), u"http://127.0.0.1:8080/base/"_s);
        QCOMPARE(second.intervalSec(), 2.5);
        QCOMPARE(second.regionX(), -12.25);

        second.resetToDefaults();
        QCOMPARE(first.deviceID(), second.deviceID());
    }

    void keysLandInThePreferencesFileUnderTheirNames() {
        Config config;
        config.setAccountID(u"acct 42"_s);
        config.setRegionH(0.1);
        const QByteArray text = TestHome::settingsText();
        QVERIFY2(text.contains("account_id=acct 42"), text.constData());
        QVERIFY2(text.contains("region_h=0.1"), text.constData());
        QVERIFY(TestHome::settingsFile().endsWith(u"/config/sovra/sovra-capture.conf"_s));
    }

    void resetWritesAllNineSettingsAndSurvivesRestart() {
        if (!insideIsolatedSession())
            QSKIP("writes the session keyring; runs inside scripts/test");
        Config config;
        config.setAccountID(u"acct"_s);
        config.setApiKey(testApiKey());
        config.setIntervalSec(7);
        config.setRegionW(-5);
        config.setTerminalFolders({"/home/u/.wine/drive_c/users/u/Common"});
        QTRY_VERIFY_WITH_TIMEOUT(!SecretStore::shared().isBusy(), 20000);
        QCOMPARE(keyring::lookup(u"sovra-capture"_s, u"api_key"_s), std::optional(testApiKey()));

        config.resetToDefaults();
        QCOMPARE(config.accountID(), QString());
        QCOMPARE(config.apiKey(), QString());
        QCOMPARE(config.intervalSec(), 3.0);
        QCOMPARE(config.regionRect(), QRectF(200, 150, 640, 400));
        QVERIFY(kDeviceIdShape.match(config.deviceID()).hasMatch());
        QCOMPARE(config.terminalFolders(), QList<QByteArray>());

        Config::waitForSavedSettings();
        QSettings stored;
        for (const QString& key : kPlainKeys)
            QVERIFY2(stored.contains(key), qPrintable(key));
        QVERIFY(!stored.contains(u"api_key"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!SecretStore::shared().isBusy(), 20000);
        QCOMPARE(keyring::lookup(u"sovra-capture"_s, u"api_key"_s), std::nullopt);

        // A later run reads the stored id, not a fresh default.
        const QString id = config.deviceID();
        QCOMPARE(Config().deviceID(), id);
    }

    // The chosen terminals' folders come back byte for byte from the file a new run reads,
    // whatever their names; names that are text stay readable in the file.
    void terminalFoldersSurviveRestart_data() {
        QTest::addColumn<QList<QByteArray>>("folders");
        QTest::addColumn<QByteArray>("inFile");
        QTest::newRow("none") << QList<QByteArray>() << QByteArray("terminal_folders=");
        QTest::newRow("one") << QList<QByteArray>{"/home/u/.wine/drive_c/users/u/Common"}
                             << QByteArray("/home/u/.wine/drive_c/users/u/Common");
        QTest::newRow("several, with a comma, blanks and Cyrillic")
            << QList<QByteArray>{"/home/u/Games/a, b/Common", "/home/u/x  y/Common",
                                 "/home/\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd/Common"}
            << QByteArray("\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd");
        QTest::newRow("a name that is not UTF-8")
            << QList<QByteArray>{"/home/u/ok/Common", "/home/Jos\xe9/Common"}
            << QByteArray("/home/u/ok/Common");
    }

    void terminalFoldersSurviveRestart() {
        QFETCH(QList<QByteArray>, folders);
        QFETCH(QByteArray, inFile);
        Config config;
        config.setTerminalFolders(folders);
        QCOMPARE(config.terminalFolders(), folders);
        const QByteArray text = TestHome::settingsText();
        QVERIFY2(text.contains(inFile), text.constData());

        TestHome::writeSettingsText(text); // what the next run finds
        QCOMPARE(Config().terminalFolders(), folders);
    }

    void badTerminalFoldersReadAsNone_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QList<QByteArray>>("folders");
        QTest::newRow("empty") << QByteArray("terminal_folders=") << QList<QByteArray>();
        QTest::newRow("a group") << QByteArray("[terminal_folders]\na=1") << QList<QByteArray>();
        QTest::newRow("a number and a relative name among paths")
            << QByteArray("terminal_folders=5, /a, Games/b, @ByteArray(/c)")
            << QList<QByteArray>{"/a", "/c"};
    }

    void badTerminalFoldersReadAsNone() {
        QFETCH(QByteArray, line);
        QFETCH(QList<QByteArray>, folders);
        TestHome::writeSettingsText("[General]\n" + line + "\n");
        QCOMPARE(Config().terminalFolders(), folders);
        QCOMPARE(TestHome::settingsText(), "[General]\n" + line + "\n");
    }

    // A change counts at once, while the file is written elsewhere: with the file's lock held
    // by someone else, a setter still returns, and the file follows once the lock is let go.
    void writesCountAtOnceAndReachTheFileLater() {
        Config config;
        config.setAccountID(u"before"_s);
        Config::waitForSavedSettings();
        QLockFile lock(TestHome::settingsFile() + u".lock"_s);
        QVERIFY(lock.tryLock(0));
        config.setAccountID(u"typed"_s);
        config.setIntervalSec(4.5);
        QCOMPARE(Config().accountID(), u"typed"_s);
        QCOMPARE(Config().intervalSec(), 4.5);
        QFile file(TestHome::settingsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("typed"));
        lock.unlock();
        const QByteArray text = TestHome::settingsText(); // waits for the writes
        QVERIFY2(text.contains("account_id=typed"), text.constData());
        QVERIFY2(text.contains("interval_sec=4.5"), text.constData());
    }

    // Values read once are kept while the files stay as they were: once the file has been left
    // alone long enough for that to count, reads still follow the program's own writes (from any
    // instance, Reset too) and edits made by hand, at once in the program's file and within a
    // second in the organisation-wide one QSettings falls back to.
    void keptValuesFollowEveryChangeOfTheFiles() {
        Config first;
        Config second;
        first.setAccountID(u"one"_s);
        Config::waitForSavedSettings();
        QTest::qWait(2500); // the file's last change now lies well in the past
        QCOMPARE(first.accountID(), u"one"_s);
        QCOMPARE(second.accountID(), u"one"_s);
        QCOMPARE(first.notifyOnChange(), false);

        TestHome::writeSettingsText("[General]\naccount_id=two\n"); // same size, by hand
        QCOMPARE(first.accountID(), u"two"_s);
        const QString organisationFile = QFileInfo(TestHome::settingsFile()).path() + u".conf"_s;
        QFile organisation(organisationFile);
        QVERIFY(organisation.open(QIODevice::WriteOnly));
        organisation.write("[General]\nnotify_on_change=true\n");
        organisation.close();
        QTRY_COMPARE(second.notifyOnChange(), true);
        QVERIFY(QFile::remove(organisationFile));
        QTRY_COMPARE(second.notifyOnChange(), false);

        QTest::qWait(2500);
        QCOMPARE(first.accountID(), u"two"_s);
        second.setAccountID(u"six"_s);
        QCOMPARE(first.accountID(), u"six"_s);
        Config::waitForSavedSettings();
        Config::forgetUnsavedSettings(); // from here on only the file tells
        QCOMPARE(first.accountID(), u"six"_s);
        second.resetToDefaults();
        Config::forgetUnsavedSettings();
        QCOMPARE(first.accountID(), QString());
        QCOMPARE(first.deviceID(), second.deviceID());
    }

    // Files written before the region had a display name (or a recorded scale) leave them empty,
    // which means the first display at a scale nobody recorded; Reset empties them again.
    void regionDisplayAndScaleAreEmptyInOldFilesAndAfterReset() {
        TestHome::writeSettingsText("[General]\nregion_x=12\nregion_w=300\n");
        Config config;
        QCOMPARE(config.regionDisplay(), QString());
        QCOMPARE(config.regionScale(), 0.0);
        QCOMPARE(config.regionRect(), QRectF(12, 150, 300, 400));

        config.setRegionDisplay(u"HDMI-2"_s);
        config.setRegionScale(1.5);
        QCOMPARE(Config().regionDisplay(), u"HDMI-2"_s);
        QCOMPARE(Config().regionScale(), 1.5);
        QVERIFY(TestHome::settingsText().contains("region_display=HDMI-2"));
        QVERIFY(TestHome::settingsText().contains("region_scale=1.5"));
        config.resetToDefaults();
        QCOMPARE(Config().regionDisplay(), QString());
        QCOMPARE(Config().regionScale(), 0.0);
    }

    // A region is on the screen unless a window is stored for it; the key goes from the file when
    // it is cleared, so the file reads as one from before windows could be chosen.
    void regionWindowIsAbsentUnlessStoredAndGoesWithReset() {
        TestHome::writeSettingsText("[General]\nregion_x=12\n");
        Config config;
        QCOMPARE(config.regionWindow(), std::nullopt);
        QCOMPARE(config.regionAnchor(), 0u);
        QCOMPARE(config.sendNothingWhenCovered(), false);

        const QString stored =
            u"{\"system\":\"x11\",\"id\":\"0x1e00007\",\"title\":\"EURUSD,H1\"}"_s;
        config.setRegionWindow(stored);
        config.setRegionAnchor(0x2a00003);
        config.setSendNothingWhenCovered(true);
        Config::forgetUnsavedSettings(); // from here on only the file tells
        QCOMPARE(Config().regionWindow(), std::optional(stored));
        QCOMPARE(Config().regionAnchor(), 0x2a00003u);
        QCOMPARE(Config().regionAnchorText(), u"0x2a00003"_s);
        QCOMPARE(Config().sendNothingWhenCovered(), true);
        // Named once a capture has seen it; its id reads the same.
        const QString named =
            u"{\"system\":\"x11\",\"id\":\"0x2a00005\",\"class\":\"terminal64.exe\"}"_s;
        config.setRegionAnchorWindow(named);
        Config::forgetUnsavedSettings();
        QCOMPARE(Config().regionAnchorText(), named);
        QCOMPARE(Config().regionAnchor(), 0x2a00005u);

        config.clearRegionWindow();
        Config::forgetUnsavedSettings();
        QCOMPARE(Config().regionWindow(), std::nullopt);
        QVERIFY(!TestHome::settingsText().contains("region_window"));

        config.setRegionWindow(stored);
        config.resetToDefaults();
        Config::forgetUnsavedSettings();
        QCOMPARE(Config().regionWindow(), std::nullopt);
        QCOMPARE(Config().regionAnchor(), 0u);
        QVERIFY(!TestHome::settingsText().contains("region_anchor_window"));
        QCOMPARE(Config().regionX(), 200.0);
    }

    void regionWindowWrittenByHand_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("read");
        // Quoted, with its quotes escaped, as the program writes it: the text as typed.
        QTest::newRow("quoted")
            << "region_window=\"{\\\"system\\\":\\\"x11\\\",\\\"title\\\":\\\"EURUSD,H1\\\"}\""_ba
            << u"{\"system\":\"x11\",\"title\":\"EURUSD,H1\"}"_s;
        // Without quotes the file's own syntax takes the commas and quotes: no identity is left,
        // and reading it says so rather than finding some window.
        QTest::newRow("unquoted") << "region_window={\"system\":\"x11\",\"title\":\"EURUSD,H1\"}"_ba
                                  << u"?"_s;
    }

    void regionWindowWrittenByHand() {
        QFETCH(QByteArray, line);
        QFETCH(QString, read);
        TestHome::writeSettingsText("[General]\n" + line + "\n");
        QCOMPARE(Config().regionWindow(), std::optional(read));
    }

    void switchesWrittenByHand_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value"); // empty: the key absent
        QTest::addColumn<bool>("on");
        const QString tray = u"keep_running_in_tray"_s;
        QTest::newRow("tray, absent: off") << tray << QByteArray() << false;
        QTest::newRow("tray, true") << tray << "true"_ba << true;
        QTest::newRow("tray, false") << tray << "false"_ba << false;
        // Only the program's own "true" keeps it running where the window cannot be seen.
        QTest::newRow("tray, 1") << tray << "1"_ba << false;
        QTest::newRow("tray, yes") << tray << "yes"_ba << false;
        QTest::newRow("tray, list") << tray << "true, true"_ba << false;
        // A failing relay stays noticed unless plainly turned off.
        const QString failure = u"notify_on_failure"_s;
        QTest::newRow("failure, absent: on") << failure << QByteArray() << true;
        QTest::newRow("failure, true") << failure << "true"_ba << true;
        QTest::newRow("failure, false") << failure << "false"_ba << false;
        QTest::newRow("failure, Off") << failure << "Off"_ba << false;
        QTest::newRow("failure, no") << failure << "no"_ba << false;
        QTest::newRow("failure, 0") << failure << "0"_ba << false;
        QTest::newRow("failure, quoted false") << failure << "\" false \""_ba << false;
        QTest::newRow("failure, mistyped") << failure << "flase"_ba << true;
        QTest::newRow("failure, list") << failure << "false, false"_ba << true;
        // The board above every window only when the user asked for it.
        const QString onTop = u"signal_board_on_top"_s;
        QTest::newRow("on top, absent: off") << onTop << QByteArray() << false;
        QTest::newRow("on top, true") << onTop << "true"_ba << true;
        QTest::newRow("on top, yes") << onTop << "yes"_ba << false;
        QTest::newRow("on top, list") << onTop << "true, true"_ba << false;
    }

    // As written by hand; a change is stored as the text reads take, and Reset leaves the
    // preference alone like the other Preferences options.
    void switchesWrittenByHand() {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        const auto read = [&key](const Config& config) {
            if (key == u"signal_board_on_top"_s)
                return config.signalBoardOnTop();
            return key == u"notify_on_failure"_s ? config.notifyOnFailure()
                                                 : config.keepRunningInTray();
        };
        if (!value.isEmpty())
            TestHome::writeSettingsText("[General]\n" + key.toUtf8() + "=" + value + "\n");
        Config config;
        QCOMPARE(read(config), on);
        if (key == u"notify_on_failure"_s)
            config.setNotifyOnFailure(!on);
        else if (key == u"signal_board_on_top"_s)
            config.setSignalBoardOnTop(!on);
        else
            config.setKeepRunningInTray(!on);
        Config::forgetUnsavedSettings(); // from here on only the file tells
        QVERIFY(TestHome::settingsText().contains(key.toUtf8() + (on ? "=false" : "=true")));
        config.resetToDefaults();
        Config::forgetUnsavedSettings();
        QCOMPARE(read(Config()), !on);
    }

    void regionRectPassesValuesThroughUnchanged() {
        Config config;
        config.setRegionX(10);
        config.setRegionY(-20);
        config.setRegionW(-5);
        config.setRegionH(0);
        QCOMPARE(config.regionRect(), QRectF(10, -20, -5, 0));
        QCOMPARE(config.regionRect().width(), -5.0);
    }

    void badValuesReadAsDefaultsAndAreNotRewritten_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<double>("interval");
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<QString>("server");

        const QRectF region(200, 150, 640, 400);
        const QString server = Config::defaultServerUrl();
        QTest::newRow("text interval") << QByteArray("interval_sec=abc") << 3.0 << region << server;
        QTest::newRow("nan interval") << QByteArray("interval_sec=nan") << 3.0 << region << server;
        QTest::newRow("inf interval") << QByteArray("interval_sec=inf") << 3.0 << region << server;
        QTest::newRow("empty width") << QByteArray("region_w=") << 3.0 << region << server;
        QTest::newRow("list x") << QByteArray("region_x=1, 2") << 3.0 << region << server;
        QTest::newRow("padded height")
            << QByteArray("region_h= 12.5 ") << 3.0 << QRectF(200, 150, 640, 12.5) << server;
        QTest::newRow("list url") << QByteArray("server_url=a, b") << 3.0 << region << server;
        QTest::newRow("good interval") << QByteArray("interval_sec=1.5") << 1.5 << region << server;
    }

    void badValuesReadAsDefaultsAndAreNotRewritten() {
        QFETCH(QByteArray, line);
        QFETCH(double, interval);
        QFETCH(QRectF, region);
        QFETCH(QString, server);

        const QByteArray text = "[General]\n" + line + "\n";
        TestHome::writeSettingsText(text);
        Config config;
        QCOMPARE(config.intervalSec(), interval);
        QCOMPARE(config.regionRect(), region);
        QCOMPARE(config.serverURL(), server);
        QCOMPARE(TestHome::settingsText(), text);
    }

    void nonFiniteIntervalIsStoredButReadsAsDefault() {
        Config config;
        config.setIntervalSec(std::nan(""));
        QCOMPARE(config.intervalSec(), 3.0);
    }

    void journalLimits_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<double>("days");
        QTest::addColumn<double>("megabytes");
        QTest::addColumn<bool>("refused"); // both values, which the console then tells of
        const auto row = [](const char* name, const QByteArray& days,
                            const QByteArray& mb) -> QTestData& {
            return QTest::newRow(name) << "journal_keep_days=" + days + "\njournal_keep_mb=" + mb;
        };
        QTest::newRow("absent: 30 days, 200 MB") << QByteArray() << 30.0 << 200.0 << false;
        row("set", "7", "50") << 7.0 << 50.0 << false;
        row("the least", "1", "1") << 1.0 << 1.0 << false;
        row("the most", "3650", "100000") << 3650.0 << 100000.0 << false;
        row("fractions within", "1.5", "2.5") << 1.5 << 2.5 << false;
        row("blanks around", "\" 7 \"", "\" 50\"") << 7.0 << 50.0 << false;
        // Nothing a slip of the hand types empties the journal, or keeps it for ever.
        row("below the least", "0.5", "0.5") << 30.0 << 200.0 << true;
        row("zero", "0", "0") << 30.0 << 200.0 << true;
        row("negative", "-3", "-1") << 30.0 << 200.0 << true;
        row("above the most", "3651", "100001") << 30.0 << 200.0 << true;
        row("huge", "1e300", "1e300") << 30.0 << 200.0 << true;
        row("text", "week", "lots") << 30.0 << 200.0 << true;
        row("nan, inf", "nan", "inf") << 30.0 << 200.0 << true;
        row("empty", "", "") << 30.0 << 200.0 << true;
        row("a list", "7, 8", "1, 2") << 30.0 << 200.0 << true;
    }

    // The journal's retention as written by hand, read as the journal takes it. A value that is
    // not taken is told on the console once for each key in the whole run, however often it is
    // read: these rows run in one process, so only the first refusing row sees the lines.
    void journalLimits() {
        QFETCH(QByteArray, lines);
        QFETCH(double, days);
        QFETCH(double, megabytes);
        QFETCH(bool, refused);
        if (!lines.isEmpty())
            TestHome::writeSettingsText("[General]\n" + lines + "\n");
        StdoutCapture out;
        Config config;
        for (int read = 0; read < 3; ++read) {
            QCOMPARE(config.journalKeepDays(), days);
            QCOMPARE(config.journalKeepMb(), megabytes);
        }
        const QList<QByteArray> said = out.lines();
        for (const QByteArray key : {"journal_keep_days", "journal_keep_mb"}) {
            qsizetype told = 0;
            for (const QByteArray& line : said) {
                if (!line.contains(key))
                    continue;
                ++told;
                QVERIFY2(line.contains(QFile::encodeName(TestHome::settingsFile())),
                         line.constData());
                QVERIFY2(line.contains("the default"), line.constData());
            }
            QCOMPARE(told, refused && !m_refusalTold.contains(key) ? 1 : 0);
            if (refused)
                m_refusalTold.insert(key);
        }
    }

    void journalLimitsAreStored() {
        Config config;
        config.setJournalKeepDays(3);
        config.setJournalKeepMb(20);
        Config::waitForSavedSettings();
        QVERIFY(TestHome::settingsText().contains("journal_keep_days=3"));
        QVERIFY(TestHome::settingsText().contains("journal_keep_mb=20"));
        QCOMPARE(Config().journalKeepDays(), 3.0);
        QCOMPARE(Config().journalKeepMb(), 20.0);
    }

    // A file this program cannot make sense of is read as far as it goes and left as it is; one
    // console line says so. The first change rewrites it whole.
    void damagedOrUnreadableFileIsLeftAlone_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: a folder stands in the file's place
        QTest::addColumn<double>("interval");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QByteArray>("line");
        QByteArray garbage(400, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 151 + 7) % 256);
        const QByteArray damaged = "Settings file ";
        QTest::newRow("binary garbage") << garbage << 3.0 << QString() << damaged;
        QTest::newRow("cut off in a section name")
            << QByteArray("[General]\ninterval_sec=5\n[Gen") << 5.0 << QString() << damaged;
        QTest::newRow("binary after good lines")
            << QByteArray("[General]\ninterval_sec=5\naccount_id=acct\n\x01\xff\xfe[\x80\n", 45)
            << 5.0 << u"acct"_s << damaged;
        QTest::newRow("a folder in its place")
            << QByteArray() << 3.0 << QString() << QByteArray("Settings could not be read from ");
    }

    void damagedOrUnreadableFileIsLeftAlone() {
        QFETCH(QByteArray, bytes);
        QFETCH(double, interval);
        QFETCH(QString, account);
        QFETCH(QByteArray, line);
        QCOMPARE(Config().intervalSec(), 3.0); // a clean read first: the next problem is news
        // Written behind QSettings' back, as another program or a broken disk would.
        QFile file(TestHome::settingsFile());
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        if (bytes.isEmpty())
            QVERIFY(QDir().mkpath(file.fileName()));
        else
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        {
            StdoutCapture out;
            Config first;
            Config second;
            QCOMPARE(first.intervalSec(), interval);
            QCOMPARE(first.accountID(), account);
            QCOMPARE(second.regionRect(), QRectF(200, 150, 640, 400));
            QCOMPARE(second.serverURL(), Config::defaultServerUrl());
            const QList<QByteArray> lines = out.lines();
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(line), lines.first());
        }
        if (bytes.isEmpty()) {
            QVERIFY(QFileInfo(TestHome::settingsFile()).isDir());
            QVERIFY(QDir(TestHome::settingsFile()).removeRecursively());
            QSettings().sync();
            return;
        }
        QCOMPARE(TestHome::settingsText(), bytes);

        StdoutCapture out;
        Config config;
        config.setRegionX(12);
        Config::waitForSavedSettings();
        QCOMPARE(out.lines(), QList<QByteArray>()); // saved: no complaint
        QCOMPARE(config.regionX(), 12.0);
        QCOMPARE(config.intervalSec(), interval);
    }

    void readOnlyFileIsLeftAlone() {
        if (::geteuid() == 0)
            QSKIP("permission bits do not stop root; the folder case above stops root too");
        const QByteArray text = "[General]\naccount_id=acct\n";
        TestHome::writeSettingsText(text);
        QVERIFY(QFile::setPermissions(TestHome::settingsFile(), QFile::ReadOwner));
        StdoutCapture out;
        Config config;
        config.setAccountID(u"other"_s);
        config.setRegionX(1);
        Config::waitForSavedSettings();
        QCOMPARE(out.lines().size(), 1);
        QVERIFY(out.lines().first().startsWith("Settings could not be saved"));
        QCOMPARE(TestHome::settingsText(), text);
        QFile::setPermissions(TestHome::settingsFile(), QFile::ReadOwner | QFile::WriteOwner);
    }

    void unwritableSettingsSayOnceAndKeepRunning() {
        // A folder where the file should be: no write can succeed, even for root.
        QVERIFY(QDir().mkpath(TestHome::settingsFile()));
        {
            StdoutCapture out;
            Config config;
            config.setAccountID(u"one"_s);
            config.setAccountID(u"two"_s);
            config.setRegionX(1);
            Config::waitForSavedSettings();
            QCOMPARE(config.accountID(), u"two"_s); // kept for the run
            const QList<QByteArray> lines = out.lines();
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith("Settings could not be saved"), lines.first());
        }
        QVERIFY(QDir(TestHome::settingsFile()).removeRecursively());
        QSettings().sync();
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestConfig)
#include "test_config.moc"
