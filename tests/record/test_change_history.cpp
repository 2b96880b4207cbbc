// What --history prints: the line of one change, and the real program reading a journal of the
// test's own (written by the journal itself), one that is not there, and one that is no database.
#include "app/change_history.h"
#include "record/journal.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

Q_DECLARE_METATYPE(ChangeRow)

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The program with its journal under dataHome.
Run history(const QString& dataHome, const QStringList& arguments) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, dataHome);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SOVRA_CAPTURE_PROGRAM), QStringList{u"--history"_s} + arguments);
    if (!program.waitForFinished(kWaitMs))
        return {};
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

} // namespace

class TestChangeHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changeLine_data() {
        QTest::addColumn<ChangeRow>("row");
        QTest::addColumn<QString>("line");
        // 2026-12-31 13:03:00 UTC
        const qint64 at = 1798722180000;
        QTest::newRow("word, rule, status")
            << ChangeRow{7, at, u"BUY"_s, u"R1"_s, 200, 3}
            << u"2026-12-31 13:03:00 BUY \u00B7 R1 \u00B7 HTTP 200"_s;
        QTest::newRow("no rule") << ChangeRow{7, at, u"HOLD"_s, QString(), 503, 1}
                                 << u"2026-12-31 13:03:00 HOLD \u00B7 HTTP 503"_s;
        QTest::newRow("as received") << ChangeRow{7, at, u"sell"_s, u"r \u00E9t\u00E9"_s, 200, 1}
                                     << u"2026-12-31 13:03:00 sell \u00B7 r \u00E9t\u00E9 \u00B7 "
                                        u"HTTP 200"_s;
        // What the server sent never breaks the line.
        QTest::newRow("a newline in the word")
            << ChangeRow{7, at, u"BUY\nSELL"_s, u"R\t1"_s, 200, 1}
            << u"2026-12-31 13:03:00 BUY\uFFFDSELL \u00B7 R\uFFFD1 \u00B7 HTTP 200"_s;
        QTest::newRow("milliseconds dropped") << ChangeRow{7, at + 999, u"BUY"_s, u"R1"_s, 200, 1}
                                              << u"2026-12-31 13:03:00 BUY \u00B7 R1 \u00B7 HTTP "
                                                 u"200"_s;
    }

    void changeLine() {
        QFETCH(ChangeRow, row);
        QFETCH(QString, line);
        QCOMPARE(::changeLine(row, QTimeZone::utc()), line);
    }

    // The last N changes, newest first, in local time; 20 when not told.
    void printsTheLastChanges() {
        QTemporaryDir data(QDir::homePath() + u"/data-XXXXXX"_s);
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        {
            Journal journal(data.path() + u"/sovra/journal.sqlite"_s);
            for (int i = 0; i < 25; ++i)
                journal.noteReply(t0 + i * 1000, i % 2 ? u"SELL"_s : u"BUY"_s, u"R%1"_s.arg(i), 200,
                                  "png");
            waitWithEvents(journal.whenWritten());
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        const auto lineOf = [&](int i) {
            return ::changeLine(
                ChangeRow{0, t0 + i * 1000, i % 2 ? u"SELL"_s : u"BUY"_s, u"R%1"_s.arg(i), 200, 0},
                QTimeZone::systemTimeZone());
        };
        Run run = history(data.path(), {u"2"_s});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, lineOf(24) + u"\n"_s + lineOf(23) + u"\n"_s);
        QCOMPARE(run.err, QString());
        run = history(data.path(), {});
        QCOMPARE(run.out.count(u'\n'), 20);
        QVERIFY(run.out.startsWith(lineOf(24)));
        QVERIFY(run.out.endsWith(lineOf(5) + u"\n"_s));
    }

    void missingOrUnreadable_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no journal
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        QTest::newRow("not there") << QByteArray() << 0 << u"no journal yet at "_s;
        QTest::newRow("not a database") << QByteArray("garbage\n").repeated(1000) << 1
                                        << u"cannot be read: file is not a database"_s;
    }

    // Nothing on standard output; standard error says why; a journal that is not one is left as
    // it is (only the writer moves it aside).
    void missingOrUnreadable() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, err);
        QTemporaryDir data(QDir::homePath() + u"/data-XXXXXX"_s);
        const QString path = data.path() + u"/sovra/journal.sqlite"_s;
        if (!bytes.isEmpty()) {
            QVERIFY(QDir().mkpath(data.path() + u"/sovra"_s));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const Run run = history(data.path(), {});
        QCOMPARE(run.status, status);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), bytes);
        }
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestChangeHistory)
#include "test_change_history.moc"
