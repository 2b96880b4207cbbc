// The credential store failing the ways a desktop makes it fail, as the user meets it: the
// program's window on the Xvfb display over a session bus, Secret Service and keyring that each
// case starts for itself (dbus-daemon, gnome-keyring-daemon and, where it asks, its unlock
// prompter). Every case runs the window twice in a child process, once with the fault and once with
// a working keyring, like two runs of the program, and checks what the window says, what the files
// under the home hold and what the keyring holds.
#include "app/main_window.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/keyring.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui_driver.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The same executable plays both sides of the test: started with --panel it shows the window and
// prints name=value lines, otherwise it runs the Qt Test suite, which starts itself again as that
// child and reads the lines back. Each row builds its session in dependency order, bus first, then
// the keyring that needs the bus address, then the stored key and the lock. The child learns of
// home, bus and test key through its environment alone. The second run gets a new bus and keyring
// but the same home, so whatever it finds was carried over in files.
const QString kService = u"sovra-capture"_s;
const QString kKey = u"api_key"_s;
// Differs from the test key, so a lookup can tell whether a run left the keyring's entry alone or
// replaced it.
const QString kOlderKey = u"older-key-in-the-keyring"_s;
// Both daemons of a row get this password: the first creates the login keyring with it, and the
// second can unlock the same files only with the same one.
const QString kKeyringPassword = u"throwaway"_s;
constexpr int kStartMs = 20000;
// The program waits SecretStore::kAnswerTimeoutMs for an unanswered prompt; well beyond that it
// hangs.
constexpr int kChildMs = SecretStore::kAnswerTimeoutMs + 60000;

// --- The program's side: one run of the window -------------------------------------------------

// Opens the window as the program does, lets the credential store settle, optionally types the
// test key, and reports what the window shows, never the key itself.
int runPanel(int argc, char** argv) {
    QApplication app(argc, argv);
    Config::setApplicationIdentity();
    SecretStore& store = SecretStore::shared();
    store.load();
    MainWindow window;
    // The window lives on the stack, so Qt must not delete it when it closes.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    const auto settled = [&store] { return store.isLoaded() && !store.isBusy(); };
    // The waits run the event loop, which lets the store's answers arrive. A window that is never
    // exposed ends the chain at once and is reported as settled=0, with no key typed.
    bool ok = QTest::qWaitForWindowExposed(&window) && QTest::qWaitFor(settled, kChildMs);
    QLineEdit* key = ui_driver::find<QLineEdit>(&window, u"API Key"_s);
    // Only the variable's presence counts, not its value, which is why environment() removes an
    // inherited one.
    if (ok && qEnvironmentVariableIsSet("SOVRA_PANEL_TYPES_KEY")) {
        ui_driver::retype(key, testApiKey());
        ok = QTest::qWaitFor(settled, kChildMs);
    }
    QCoreApplication::processEvents();
    const QLabel* warning = ui_driver::label(&window, u"keyWarning"_s);
    const QString field = key->text();
    // The reader splits each line at its first equals sign, so the warning may contain one but no
    // line break. isHidden() tells whether the label itself was hidden, whatever the state of its
    // parents.
    std::printf("settled=%d\nwarning-shown=%d\nwarning=%s\nkey-field=%s\n", int(ok),
                int(!warning->isHidden()), qPrintable(warning->text()),
                field.isEmpty()         ? "empty"
                : field == testApiKey() ? "the test key"
                                        : "another");
    // Gets the report out before the window and application are torn down.
    std::fflush(stdout);
    return 0;
}

// --- The test's side --------------------------------------------------------------------------

enum class Fault { NoBus, BusWithoutSecretService, LockedKeyring, LockedKeyringUnansweredPrompt };
// Where the test key is when the first run begins. With PlainFile and a locked keyring, the
// keyring holds kOlderKey at the same time, so the two sources disagree.
enum class KeyAt { PlainFile, KeyringOnly, TypedThisRun };

// A private session bus. With a prompter, gnome-keyring's unlock prompter (gcr-prompter) can be
// started on it and shows on the display; nothing else can be started.
class PrivateBus {
public:
    // Any failure leaves address() empty, which callers must check before using the bus. The
    // directory holds the configuration, the socket and the services folder; as that folder is the
    // only servicedir, its content decides what the bus can start.
    PrivateBus(const QString& dir, bool withPrompter) {
        QDir().mkpath(dir + u"/services"_s);
        if (withPrompter) {
            QFile::copy(u"/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service"_s,
                        dir + u"/services/org.gnome.keyring.SystemPrompter.service"_s);
        }
        QFile config(dir + u"/bus.conf"_s);
        if (!config.open(QIODevice::WriteOnly))
            return;
        // With unix:dir the daemon picks the socket name itself, so the address is known only once
        // it is printed. The policy lets clients own names, which the keyring daemon needs to
        // register the Secret Service.
        config.write(u"<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                     "<auth>EXTERNAL</auth><servicedir>%1/services</servicedir>"
                     "<policy context=\"default\"><allow send_destination=\"*\" "
                     "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                     "</policy></busconfig>"_s.arg(dir)
                         .toUtf8());
        // Closing flushes the configuration to disk before the daemon reads it.
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"NO_AT_BRIDGE"_s, u"1"_s); // the prompter needs no accessibility bus
        m_daemon.setProcessEnvironment(env);
        // Without forking, the daemon stays the direct child of m_daemon, so terminate() in the
        // destructor reaches it.
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s,
                                          u"--print-address=1"_s});
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(kStartMs))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus() {
        // What the bus started for us (the prompter) goes first, then the bus itself.
        for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            // The prompter is a child of the bus daemon, not of a QProcess here, so it is
            // recognised by the bus address in its environment.
            QFile environ(u"/proc/%1/environ"_s.arg(pid));
            // Names such as "self" or "sys" convert to 0 and are passed over, as are this process
            // and those whose environment may not be read.
            if (pid.toInt() <= 0 || pid.toLongLong() == QCoreApplication::applicationPid() ||
                !environ.open(QIODevice::ReadOnly))
                continue;
            // Entries in environ are separated by null bytes. Comparing whole entries keeps an
            // address that merely begins the same from matching.
            if (environ.readAll().split('\0').contains("DBUS_SESSION_BUS_ADDRESS=" +
                                                       m_address.toUtf8()))
                ::kill(pid.toInt(), SIGTERM);
        }
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

// gnome-keyring-daemon serving the Secret Service on a bus, its files under home.
class Keyring {
public:
    explicit Keyring(const QProcessEnvironment& env) {
        // The environment must already hold this bus's address and the row's home, which decide
        // where the daemon serves and where it keeps its files.
        m_daemon.setProcessEnvironment(env);
        m_daemon.start(u"gnome-keyring-daemon"_s,
                       {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        m_daemon.write(kKeyringPassword.toUtf8());
        // The daemon reads the password from standard input up to its end, so the channel has to
        // be closed after the write.
        m_daemon.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::connectToBus(
            env.value(u"DBUS_SESSION_BUS_ADDRESS"_s), u"keyring-watch"_s);
        // A started process is not yet a usable service, so this waits until the name appears on
        // the bus.
        m_ready = QTest::qWaitFor(
            [&bus] {
                return bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value();
            },
            kStartMs);
        // Qt keeps connections by name. Left in place, this one would be handed to the row's
        // second Keyring, which would then watch the first bus instead of its own.
        QDBusConnection::disconnectFromBus(u"keyring-watch"_s);
    }
    ~Keyring() {
        m_daemon.terminate();
        // Waits for the exit because the next daemon opens the same keyring files.
        m_daemon.waitForFinished();
    }
    bool isReady() const { return m_ready; }

private:
    QProcess m_daemon;
    bool m_ready = false;
};

// Locks the login keyring through the Secret Service's own Lock call.
bool lockLoginKeyring(const QString& address) {
    QDBusConnection bus = QDBusConnection::connectToBus(address, u"keyring-lock"_s);
    QDBusMessage lock =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                       u"org.freedesktop.Secret.Service"_s, u"Lock"_s);
    // Lock takes one argument, an array of object paths, so the list goes in as a single value.
    lock << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath(u"/org/freedesktop/secrets/collection/login"_s)});
    const QDBusMessage reply = bus.call(lock);
    QDBusConnection::disconnectFromBus(u"keyring-lock"_s);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestCredentialFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_home;

    QProcessEnvironment environment(const QString& busAddress) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, m_home);
        env.insert(u"XDG_CONFIG_HOME"_s, m_home + u"/config"_s);
        env.insert(u"XDG_DATA_HOME"_s, m_home + u"/data"_s);
        env.insert(u"XDG_CACHE_HOME"_s, m_home + u"/cache"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, m_root->path() + u"/runtime"_s);
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
        // Gives the child the suite's key, so that "the test key" in its report means the same on
        // both sides.
        env.insert(u"SOVRA_TEST_API_KEY"_s, testApiKey());
        env.remove(u"SOVRA_PANEL_TYPES_KEY"_s);
        return env;
    }

    QString settingsFile() const { return m_home + u"/config/sovra/sovra-capture.conf"_s; }
    // A missing file reads as empty, which equals the empty plainFile of rows that write none.
    QByteArray settingsText() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // One run of the window; what it reported, by name.
    QMap<QString, QString> runProgram(QProcessEnvironment env, bool typeKey) {
        // The environment is a copy, so the request to type stays with this run.
        if (typeKey)
            env.insert(u"SOVRA_PANEL_TYPES_KEY"_s, u"1"_s);
        QProcess program;
        program.setProcessEnvironment(env);
        // Keeps standard output for the report while the child's messages still reach the test
        // log.
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QCoreApplication::applicationFilePath(), {u"--panel"_s});
        // Outlasts one full wait in the child by 30 seconds, so a store that never settles can
        // still be reported as settled=0 instead of ending in a kill.
        const bool ended = program.waitForFinished(kChildMs + 30000);
        if (!ended)
            program.kill();
        const QByteArray output = program.readAllStandardOutput();
        QMap<QString, QString> report;
        for (const QByteArray& line : output.split('\n')) {
            // For "warning=a=b" the name is "warning" and the value "a=b". Lines without an equals
            // sign give -1 and those without a name give 0; both are skipped.
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                report.insert(QString::fromUtf8(line.left(equals)),
                              QString::fromUtf8(line.mid(equals + 1)));
        }
        // Inserted last, so nothing the child prints can replace it.
        report.insert(u"ended"_s, ended && program.exitCode() == 0 ? u"1"_s : u"0"_s);
        return report;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("starts keyrings and windows; runs inside scripts/test");
    }

    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_home = m_root->path() + u"/home"_s;
        for (const char* sub : {"/config/sovra", "/data", "/cache"})
            QDir().mkpath(m_home + QString::fromLatin1(sub));
        QDir().mkpath(m_root->path() + u"/runtime"_s);
        // The XDG rules require a runtime directory that only its owner can enter.
        QFile::setPermissions(m_root->path() + u"/runtime"_s,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void cleanup() { m_root.reset(); }

    void keyIsKeptAndTheWindowSaysSo_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<KeyAt>("keyAt");
        QTest::addColumn<QString>("warning");

        // Warnings are compared as prefixes; this one stops at the bracket because the reason that
        // follows is left open.
        const QString unavailable = u"API key is not saved: the system credential store is not "
                                    "available ("_s;
        QTest::newRow("no session bus, key waiting in the plain file")
            << Fault::NoBus << KeyAt::PlainFile << unavailable;
        QTest::newRow("bus without a Secret Service, key waiting in the plain file")
            << Fault::BusWithoutSecretService << KeyAt::PlainFile << unavailable;
        QTest::newRow("bus without a Secret Service, key typed")
            << Fault::BusWithoutSecretService << KeyAt::TypedThisRun << unavailable;
        QTest::newRow("locked keyring, key waiting in the plain file")
            << Fault::LockedKeyring << KeyAt::PlainFile
            << u"API key is not saved: the system credential store refused access (Cannot create "
               "an item in a locked collection)"_s;
        QTest::newRow("locked keyring, key in the keyring")
            << Fault::LockedKeyring << KeyAt::KeyringOnly
            << u"API key is not available: the system credential store is locked"_s;
        QTest::newRow("unanswered unlock prompt, key waiting in the plain file")
            << Fault::LockedKeyringUnansweredPrompt << KeyAt::PlainFile
            << u"API key is not saved: the system credential store did not answer"_s;
        QTest::newRow("unanswered unlock prompt, key in the keyring")
            << Fault::LockedKeyringUnansweredPrompt << KeyAt::KeyringOnly
            << u"API key is not available: the system credential store did not answer"_s;
    }

    void keyIsKeptAndTheWindowSaysSo() {
        QFETCH(Fault, fault);
        QFETCH(KeyAt, keyAt);
        QFETCH(QString, warning);
        const QByteArray key = testApiKey().toUtf8();
        const bool locked =
            fault == Fault::LockedKeyring || fault == Fault::LockedKeyringUnansweredPrompt;

        // The faulty session.
        std::unique_ptr<PrivateBus> bus;
        std::unique_ptr<Keyring> keyring;
        // An address that leads nowhere makes connecting fail. Leaving the variable unset could
        // let a D-Bus library look for a bus elsewhere.
        QString address = u"unix:path=/nonexistent/sovra-test-bus"_s;
        if (fault != Fault::NoBus) {
            bus = std::make_unique<PrivateBus>(m_root->path() + u"/bus"_s,
                                               fault == Fault::LockedKeyringUnansweredPrompt);
            QVERIFY2(!bus->address().isEmpty(), "dbus-daemon did not start");
            address = bus->address();
        }
        QProcessEnvironment env = environment(address);
        if (locked) {
            keyring = std::make_unique<Keyring>(env);
            QVERIFY2(keyring->isReady(), "gnome-keyring-daemon did not start");
            // Has to come before the lock, since a locked collection accepts no new item.
            QVERIFY(keyring::store(kService, kKey,
                                   keyAt == KeyAt::KeyringOnly ? testApiKey() : kOlderKey, env));
            QVERIFY(lockLoginKeyring(address));
        }
        QByteArray plainFile;
        if (keyAt == KeyAt::PlainFile) {
            plainFile = "[General]\naccount_id=acct\napi_key=" + key + "\n";
            // The file object goes out of scope with this block, which closes and flushes it
            // before the child reads the settings.
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(plainFile);
        }

        QMap<QString, QString> shown = runProgram(env, keyAt == KeyAt::TypedThisRun);
        QCOMPARE(shown.value(u"ended"_s), u"1"_s); // no hang, whatever the keyring does
        QCOMPARE(shown.value(u"settled"_s), u"1"_s);
        QCOMPARE(shown.value(u"warning-shown"_s), u"1"_s);
        QVERIFY2(shown.value(u"warning"_s).startsWith(warning),
                 qPrintable(shown.value(u"warning"_s)));
        // With the key in the plain file the field must show that key, not the older one in the
        // locked keyring; a key held only in the keyring cannot be read, so the field stays empty.
        QCOMPARE(shown.value(u"key-field"_s),
                 keyAt == KeyAt::KeyringOnly ? u"empty"_s : u"the test key"_s);
        // Nothing was written in the clear, and nothing waiting was lost.
        QCOMPARE(settingsText(), plainFile);
        // The search covers the keyring's own files too, where the key is stored encrypted, so at
        // most the settings file may match.
        QCOMPARE(filesContaining(m_home, key),
                 plainFile.isEmpty() ? QStringList() : QStringList{settingsFile()});

        // The next run finds the keyring working: unlocked, or there at last.
        keyring.reset();
        bus.reset();
        bus = std::make_unique<PrivateBus>(m_root->path() + u"/bus2"_s, false);
        QVERIFY2(!bus->address().isEmpty(), "dbus-daemon did not start");
        // The new bus has a new address, while m_home is unchanged, so this keyring opens what the
        // first one saved.
        env = environment(bus->address());
        keyring = std::make_unique<Keyring>(env);
        QVERIFY2(keyring->isReady(), "gnome-keyring-daemon did not start");
        if (locked) { // what the locked run found in the keyring is still there
            // Must be read before the second run, which replaces the older key with the one
            // waiting in the plain file.
            QCOMPARE(keyring::lookup(kService, kKey, env),
                     std::optional(keyAt == KeyAt::KeyringOnly ? testApiKey() : kOlderKey));
        }

        shown = runProgram(env, false);
        QCOMPARE(shown.value(u"ended"_s), u"1"_s);
        QCOMPARE(shown.value(u"warning-shown"_s), u"0"_s);
        if (keyAt == KeyAt::TypedThisRun) { // only ever in memory: gone with that run
            QCOMPARE(shown.value(u"key-field"_s), u"empty"_s);
            QCOMPARE(keyring::lookup(kService, kKey, env), std::nullopt);
        } else {
            QCOMPARE(shown.value(u"key-field"_s), u"the test key"_s);
            // For a key that waited in the plain file this shows the move: kOlderKey before the
            // run, the test key after it.
            QCOMPARE(keyring::lookup(kService, kKey, env), std::optional(testApiKey()));
        }
        const QByteArray after = settingsText();
        // The entry itself must be gone, not just its value; other settings such as account_id may
        // stay.
        QVERIFY2(!after.contains("api_key"), after.constData());
        QCOMPARE(filesContaining(m_home, key), QStringList());
    }
};

int main(int argc, char** argv) {
    // Handled before anything else is created, because runPanel() makes its own QApplication and a
    // process can have only one application object.
    if (argc > 1 && qstrcmp(argv[1], "--panel") == 0)
        return runPanel(argc, argv);
    TestHome home;
    // No window is opened on this side, so the core application is enough.
    QCoreApplication app(argc, argv);
    Config::setApplicationIdentity();
    TestCredentialFaults suite;
    return QTest::qExec(&suite, argc, argv);
}

#include "test_credential_faults.moc"
