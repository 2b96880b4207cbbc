/*
 * Gives a test process a home of its own by pointing HOME and the XDG folders into m_dir, and lets
 * tests read, replace and clear the settings file there. It has to exist before anything looks up
 * those paths. On destruction it searches the folder for the test key and ends the process as
 * failed when a file holds it.
 */
#include "support/test_home.h"

#include "settings/config.h"
#include "support/test_api_key.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

TestHome::TestHome() {
    Q_ASSERT(m_dir.isValid());
    const QString root = m_dir.path();
    for (const char* sub : {"config", "data", "cache"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + u"/config"_s).toUtf8());
    qputenv("XDG_DATA_HOME", (root + u"/data"_s).toUtf8());
    qputenv("XDG_CACHE_HOME", (root + u"/cache"_s).toUtf8());
}

TestHome::~TestHome() {
    const QStringList leaks = filesContaining(m_dir.path(), testApiKey().toUtf8());
    if (leaks.isEmpty())
        return;
    std::fprintf(stderr, "FAIL! TestHome: the test API key is written in the clear in:\n");
    for (const QString& path : leaks)
        std::fprintf(stderr, "    %s\n", qPrintable(path));
    // _Exit() need not flush stdio buffers, so test output still waiting there could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE); // the folder stays for a look
}

QString TestHome::settingsFile() {
    return QSettings().fileName();
}

QByteArray TestHome::settingsText() {
    Config::waitForSavedSettings();
    QFile file(settingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestHome::writeSettingsText(const QByteArray& text) {
    clearSettings(); // so the cache surely sees the new file as a change
    const QString path = settingsFile();
    // The folder may not exist yet, and QFile does not create it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    QSettings().sync(); // picks up the new file in this process's shared cache
}

void TestHome::clearSettings() {
    Config::forgetUnsavedSettings();
    {
        QSettings settings; // drops changes this process still holds in memory
        settings.clear();
        settings.sync();
    }
    QFile::remove(settingsFile());
    // Lets this process's QSettings cache see that the file is gone.
    QSettings().sync();
}

bool insideIsolatedSession() {
    return qEnvironmentVariableIsSet("SOVRA_ISOLATED_SESSION");
}
