#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME and the XDG folders of this process at a fresh temporary folder, so a suite never
// reads or writes the user's real settings or signal file. Construct before QCoreApplication.
// On the way out it fails the process, loudly, when a file under the home (the keyring apart)
// holds the test API key in the clear.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;
    QString path() const { return m_dir.path(); }

    // The preferences file of the program inside this home.
    static QString settingsFile();
    // Raw text of the preferences file, empty when it does not exist.
    static QByteArray settingsText();
    // Replaces the preferences file with the given INI text.
    static void writeSettingsText(const QByteArray& text);
    // Deletes the preferences file and forgets what this process had cached of it.
    static void clearSettings();

private:
    QTemporaryDir m_dir;
};

// True inside the isolated session of scripts/test, whose keyring is a throw-away one. Suites that
// write to the keyring skip outside it, so they never touch a developer's real credentials.
bool insideIsolatedSession();

// main() of a test suite: own home, application identity, then the Qt Test run. The suite goes
// first, then the application, whose end finishes the worker threads (core/worker_threads.h), so
// every connection is closed and every setting saved before the home is removed; no case has to
// wait for them itself.
#define SOVRA_TEST_MAIN(AppType, TestClass)                                                        \
    int main(int argc, char** argv) {                                                              \
        TestHome home;                                                                             \
        AppType app(argc, argv);                                                                   \
        Config::setApplicationIdentity();                                                          \
        TestClass suite;                                                                           \
        return QTest::qExec(&suite, argc, argv);                                                   \
    }
