// The login entry: how it names the program, and writing and removing it in a temporary home,
// checked with desktop-file-validate.
#include "settings/autostart_entry.h"
#include "settings/config.h"
#include "support/test_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QString settled(QFuture<QString> future) {
    future.waitForFinished(); // a test may wait; the program awaits it on a worker
    return future.result();
}

QByteArray entryFileText() {
    QFile file(autostart::entryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAutostartEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
             u"/autostart"_s)
            .removeRecursively();
    }

    void execLine_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("on PATH") << u"sovra-capture"_s << u"sovra-capture --start"_s;
        QTest::newRow("plain path")
            << u"/opt/sovra/bin/sovra-capture"_s << u"/opt/sovra/bin/sovra-capture --start"_s;
        QTest::newRow("space") << u"/home/ann/my apps/sovra-capture"_s
                               << u"\"/home/ann/my apps/sovra-capture\" --start"_s;
        // Inside quotes " ` $ \ take a backslash; the entry format doubles every backslash.
        QTest::newRow("shell characters")
            << u"/tmp/a$b`c\"d/x"_s << u"\"/tmp/a\\\\$b\\\\`c\\\\\"d/x\" --start"_s;
        QTest::newRow("backslash") << u"/tmp/a\\b/x"_s << u"\"/tmp/a\\\\\\\\b/x\" --start"_s;
        QTest::newRow("percent is no field code") << u"/tmp/100%/x"_s << u"/tmp/100%%/x --start"_s;
        QTest::newRow("semicolon") << u"/tmp/a;rm/x"_s << u"\"/tmp/a;rm/x\" --start"_s;
    }

    void execLine() {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(autostart::execLine(program), std::optional<QString>(exec));
    }

    void controlCharactersAreRefused_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("line break") << u"/tmp/a\nExec=evil/x"_s;
        QTest::newRow("tab") << u"/tmp/a\tb/x"_s;
        QTest::newRow("escape") << u"/tmp/a\x1b/x"_s;
    }

    // A path the entry cannot carry writes nothing, and says why.
    void controlCharactersAreRefused() {
        QFETCH(QString, program);
        QVERIFY(!autostart::execLine(program));
        QVERIFY(!settled(autostart::setEnabled(true, program)).isEmpty());
        QVERIFY(!autostart::isEnabled());
    }

    void writtenValidAndRemoved_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("on PATH") << u"sovra-capture"_s;
        QTest::newRow("path with space and quote") << u"/home/ann/my \"apps\"/sovra-capture"_s;
    }

    // The entry lands under $XDG_CONFIG_HOME/autostart, passes desktop-file-validate and runs
    // the program with --start; turning the option off removes it, twice is no error.
    void writtenValidAndRemoved() {
        QFETCH(QString, program);
        QCOMPARE(autostart::entryPath(),
                 qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart/sovra-capture.desktop"_s);
        QVERIFY(!autostart::isEnabled());
        QCOMPARE(settled(autostart::setEnabled(true, program)), QString());
        QVERIFY(autostart::isEnabled());
        const QByteArray text = entryFileText();
        QVERIFY(text.contains("\nExec=" + autostart::execLine(program)->toUtf8() + "\n"));
        QVERIFY(text.contains("\nType=Application\n"));

        const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
        if (validator.isEmpty()) {
            qWarning("desktop-file-validate is not installed; the entry is not validated");
        } else {
            QProcess validate;
            validate.start(validator, {autostart::entryPath()});
            QVERIFY(validate.waitForFinished(20000));
            const QByteArray said =
                validate.readAllStandardOutput() + validate.readAllStandardError();
            QVERIFY2(validate.exitCode() == 0 && said.isEmpty(), said.constData());
        }

        QCOMPARE(settled(autostart::setEnabled(false, program)), QString());
        QVERIFY(!autostart::isEnabled());
        QCOMPARE(settled(autostart::setEnabled(false, program)), QString());
    }

    // A file where the autostart folder should be: the option stays off, with a sentence naming
    // the folder, and the file is left as it was.
    void blockedFolderIsReported() {
        const QString folder = QFileInfo(autostart::entryPath()).absolutePath();
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("keep me");
        blocker.close();
        const QString problem = settled(autostart::setEnabled(true, u"sovra-capture"_s));
        QVERIFY2(problem.contains(folder), qPrintable(problem));
        QVERIFY(!autostart::isEnabled());
        QVERIFY(blocker.open(QIODevice::ReadOnly));
        QCOMPARE(blocker.readAll(), "keep me"_ba);
        blocker.close();
        QVERIFY(blocker.remove());
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestAutostartEntry)
#include "test_autostart_entry.moc"
