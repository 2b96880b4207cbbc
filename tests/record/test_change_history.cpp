// What --history prints: the line of one change and of one outage, and the real program reading a
// journal of the test's own (written by the journal itself), with outages between the changes,
// one that is not there, and one that is no database; and the history of one chart.
#include "app/change_history.h"
#include "record/journal.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QtTest>
#include <cstdio>
#include <unistd.h>

// Checks the printed history at two levels. The formatters changeLine and spellLine get literal
// rows in UTC and are compared with literal text. The larger tests write a journal into a
// temporary folder, then run the real program through history(), or call printChangeHistory in
// this process under OutputCapture. These build their expected lines with the same formatters in
// the system's time zone, so they prove which rows are chosen and in what order, while the literal
// tests pin the format. A journal must be waited for, destroyed and followed by finishWrites
// before its file is read or damaged.
Q_DECLARE_METATYPE(ChangeRow)
Q_DECLARE_METATYPE(FailureRow)

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

// The status starts at -1, so a run that never finished cannot be taken for one of the exit codes
// the tests expect (0, 1 or 2).
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// The program with its journal under dataHome.
Run history(const QString& dataHome, const QStringList& arguments) {
    QProcess program;
    // The whole environment is copied and one variable replaced, so the child keeps what it needs
    // to start and the time zone setting the expected lines are made with. It has to be set before
    // start().
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_DATA_HOME"_s, dataHome);
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(SOVRA_CAPTURE_PROGRAM), QStringList{u"--history"_s} + arguments);
    // False both when the program could not start and when it ran out of time; the caller then
    // sees status -1 and empty texts.
    if (!program.waitForFinished(kWaitMs))
        return {};
    return {program.exitCode(), QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

// What this process writes to one of its files (standard output or error) while it lives.
class OutputCapture {
public:
    // Redirects the descriptor rather than the stream, so text written through stdio and text
    // written straight to the descriptor both land in the file. The flush comes first, or text
    // buffered earlier would end up in the capture.
    explicit OutputCapture(FILE* stream) : m_stream(stream), m_fd(::fileno(stream)) {
        std::fflush(m_stream);
        // If the file cannot be opened nothing is redirected, m_saved stays -1 and the destructor
        // leaves the descriptor alone.
        if (m_file.open()) {
            m_saved = ::dup(m_fd);
            ::dup2(m_file.handle(), m_fd);
        }
    }
    ~OutputCapture() {
        // Flushed while the descriptor still points at the file; after the dup2 the rest of the
        // captured text would come out on the real stream.
        std::fflush(m_stream);
        if (m_saved >= 0) {
            ::dup2(m_saved, m_fd);
            ::close(m_saved);
        }
    }
    // Can be called while the capture goes on. The stream is flushed first, since what stdio still
    // holds is not in the file yet.
    QString text() {
        std::fflush(m_stream);
        // A second handle with a position of its own: m_file shares its offset with the redirected
        // descriptor, so reading through it would move the place where the next output goes.
        QFile reader(m_file.fileName());
        return reader.open(QIODevice::ReadOnly) ? QString::fromUtf8(reader.readAll()) : QString();
    }

private:
    // Borrowed, never closed here.
    FILE* m_stream;
    int m_fd;
    int m_saved = -1;
    // Destroyed after the destructor's body has run, so the stream is back on its old descriptor
    // before the file is deleted.
    QTemporaryFile m_file;
};

} // namespace

// Qt Test runs the private slots; a slot ending in _data fills the table for the slot of the same
// name, which runs once per row and fetches the columns by name.
class TestChangeHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The id (7) and the count of replies (3 or 1) appear in none of the expected lines: neither
    // is printed.
    void changeLine_data() {
        QTest::addColumn<ChangeRow>("row");
        QTest::addColumn<QString>("line");
        // 2026-12-31 13:03:00 UTC
        const qint64 at = 1798722180000;
        QTest::newRow("word, rule, status")
            << ChangeRow{7, at, u"BUY"_s, u"R1"_s, 200, 3, u"EURUSD_H1"_s}
            << u"2026-12-31 13:03:00 EURUSD_H1 BUY \u00B7 R1 \u00B7 HTTP 200"_s;
        // The chart is left out of the initialiser and so is empty; the line then has no name and
        // no extra space in its place.
        QTest::newRow("a journal before charts: no chart")
            << ChangeRow{7, at, u"BUY"_s, u"R1"_s, 200, 3}
            << u"2026-12-31 13:03:00 BUY \u00B7 R1 \u00B7 HTTP 200"_s;
        // An empty rule takes its separator with it, so no two dots stand side by side.
        QTest::newRow("no rule") << ChangeRow{7, at, u"HOLD"_s, QString(), 503, 1}
                                 << u"2026-12-31 13:03:00 HOLD \u00B7 HTTP 503"_s;
        // Case and accented letters pass through unchanged; it is control characters, as in the
        // next row, that become U+FFFD, one for one.
        QTest::newRow("as received") << ChangeRow{7, at, u"sell"_s, u"r \u00E9t\u00E9"_s, 200, 1}
                                     << u"2026-12-31 13:03:00 sell \u00B7 r \u00E9t\u00E9 \u00B7 "
                                        u"HTTP 200"_s;
        // What the server sent never breaks the line.
        QTest::newRow("a newline in the word")
            << ChangeRow{7, at, u"BUY\nSELL"_s, u"R\t1"_s, 200, 1}
            << u"2026-12-31 13:03:00 BUY\uFFFDSELL \u00B7 R\uFFFD1 \u00B7 HTTP 200"_s;
        // Cut off, not rounded: 13:03:00.999 still prints as 13:03:00.
        QTest::newRow("milliseconds dropped") << ChangeRow{7, at + 999, u"BUY"_s, u"R1"_s, 200, 1}
                                              << u"2026-12-31 13:03:00 BUY \u00B7 R1 \u00B7 HTTP "
                                                 u"200"_s;
    }

    void changeLine() {
        QFETCH(ChangeRow, row);
        QFETCH(QString, line);
        // The :: is needed, as this slot hides the free function of the same name; spellLine below
        // does the same. UTC is passed so that the result does not depend on the machine's zone.
        QCOMPARE(::changeLine(row, QTimeZone::utc()), line);
    }

    void spellLine_data() {
        QTest::addColumn<FailureRow>("row");
        QTest::addColumn<QString>("line");
        // 2026-12-31 13:03:00 UTC
        const qint64 at = 1798722180000;
        // An end on the same day is printed as a time without its date; 30'000 ms gives 30 s.
        QTest::newRow("ended")
            << FailureRow{3, at, at + 30'000, u"No answer from the server"_s, u"GBPUSD.m"_s}
            << u"  outage GBPUSD.m 2026-12-31 13:03:00 \u2013 13:03:30 (30 s) \u00B7 No answer "
               u"from the server"_s;
        QTest::newRow("a journal before charts: no chart")
            << FailureRow{3, at, at + 30'000, u"No answer from the server"_s}
            << u"  outage 2026-12-31 13:03:00 \u2013 13:03:30 (30 s) \u00B7 No answer from the "
               u"server"_s;
        // An end of 0 means that the spell has not ended.
        QTest::newRow("still lasting")
            << FailureRow{3, at, 0, u"The server refused the upload (HTTP 404)"_s}
            << u"  outage 2026-12-31 13:03:00 \u2013 still lasting \u00B7 The server refused the "
               u"upload (HTTP 404)"_s;
        // From 13:03:00 plus 10 h to plus 11 h and 5 s is 23:03:00 to 00:03:05, so the end carries
        // its own date. The length is 3605 s, shown as whole minutes (60 min) with the 5 s
        // dropped.
        QTest::newRow("into the next day")
            << FailureRow{3, at + 10 * 3600'000, at + 11 * 3600'000 + 5000, u"x"_s}
            << u"  outage 2026-12-31 23:03:00 \u2013 2027-01-01 00:03:05 (60 min) \u00B7 x"_s;
        // A clock set back during the spell.
        QTest::newRow("ended before it began")
            << FailureRow{3, at, at - 5000, u"x"_s}
            << u"  outage 2026-12-31 13:03:00 \u2013 13:02:55 (0 s) \u00B7 x"_s;
        // A window title never breaks the line.
        QTest::newRow("a newline in the title")
            << FailureRow{3, at, at + 5000,
                          u"Nothing sent: the chart window 'EUR\nUSD' is closed"_s}
            << u"  outage 2026-12-31 13:03:00 \u2013 13:03:05 (5 s) \u00B7 Nothing sent: the chart "
               u"window 'EUR\uFFFDUSD' is closed"_s;
    }

    void spellLine() {
        QFETCH(FailureRow, row);
        QFETCH(QString, line);
        QCOMPARE(::spellLine(row, QTimeZone::utc()), line);
    }

    // The outages stand between the changes where they began, newest first; the last N changes
    // bring those after the oldest of them, and all of the journal all of them. Rows noted
    // without a chart are the first chart's, here one that was never named.
    void printsTheOutagesBetween() {
        QTemporaryDir data(QDir::homePath() + u"/data-XXXXXX"_s);
        // An hour back, so that the times noted are all in the past yet too recent to be trimmed
        // by age.
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 3600'000;
        const QString silent = u"No answer from the server"_s;
        const QString minimised = u"Nothing sent: the chart window 'EUR\nUSD' is minimised"_s;
        {
            // The path has to match what the program derives from XDG_DATA_HOME: the data folder,
            // then sovra/journal.sqlite.
            Journal journal(data.path() + u"/sovra/journal.sqlite"_s);
            journal.noteFailing(true, u"Nothing sent: the grab failed"_s, t0 - 60'000);
            journal.noteFailing(false, QString(), t0 - 50'000);
            journal.noteReply(t0, u"BUY"_s, u"R1"_s, 200, "png");
            journal.noteFailing(true, silent, t0 + 1000);
            journal.noteFailing(false, QString(), t0 + 31'000);
            journal.noteReply(t0 + 40'000, u"SELL"_s, u"R2"_s, 200, "png");
            // Never ended, so its row prints as still lasting. The newline in the title would add
            // an element to the split output below if it were not replaced.
            journal.noteFailing(true, minimised, t0 + 50'000);
            waitWithEvents(journal.whenWritten());
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        // The program prints local time, so the expected lines need the system's zone too.
        const QTimeZone zone = QTimeZone::systemTimeZone();
        // The 0 for the id, and for the replies in the change rows below, stands in for values
        // that the line does not show.
        const QString lasting =
            ::spellLine(FailureRow{0, t0 + 50'000, 0, minimised, Journal::kUnnamedChart}, zone);
        const QString sell = ::changeLine(
            ChangeRow{0, t0 + 40'000, u"SELL"_s, u"R2"_s, 200, 0, Journal::kUnnamedChart}, zone);
        const QString between = ::spellLine(
            FailureRow{0, t0 + 1000, t0 + 31'000, silent, Journal::kUnnamedChart}, zone);
        const QString buy =
            ::changeLine(ChangeRow{0, t0, u"BUY"_s, u"R1"_s, 200, 0, Journal::kUnnamedChart}, zone);
        const QString first =
            ::spellLine(FailureRow{0, t0 - 60'000, t0 - 50'000, u"Nothing sent: the grab failed"_s,
                                   Journal::kUnnamedChart},
                        zone);
        // Checked on its own because the expected line comes from the same formatter as the
        // program's: a fault in both would otherwise compare equal.
        QVERIFY(lasting.startsWith(u"  outage "_s) && lasting.contains(u"still lasting"_s));
        QVERIFY(lasting.contains(u"'EUR\uFFFDUSD'"_s));

        Run run = history(data.path(), {});
        QCOMPARE(run.status, 0);
        // The empty last element is what follows the final newline.
        QCOMPARE(run.out.split(u'\n'),
                 (QStringList{lasting, sell, between, buy, first, QString()}));
        QCOMPARE(run.err, QString());
        // The oldest change shown is SELL at t0 + 40 s; the outage that began at t0 + 1 s is older
        // than it and stays out.
        run = history(data.path(), {u"1"_s});
        QCOMPARE(run.out.split(u'\n'), (QStringList{lasting, sell, QString()}));
        // Now BUY at t0 is the oldest shown, which brings in the outage at t0 + 1 s but not the
        // one that began a minute before t0.
        run = history(data.path(), {u"2"_s});
        QCOMPARE(run.out.split(u'\n'), (QStringList{lasting, sell, between, buy, QString()}));
    }

    // A journal whose outages cannot be read prints its changes all the same, and says why.
    void unreadableOutagesLeaveTheChanges() {
        QTemporaryDir data(QDir::homePath() + u"/data-XXXXXX"_s);
        const QString path = data.path() + u"/sovra/journal.sqlite"_s;
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 60'000;
        {
            Journal journal(path);
            journal.noteReply(t0, u"BUY"_s, u"R1"_s, 200, "png");
            journal.noteReply(t0 + 1000, u"SELL"_s, u"R2"_s, 200, "png");
            waitWithEvents(journal.whenWritten());
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        {
            // The inner block destroys the query and the connection object before removeDatabase,
            // which Qt requires: a connection still in use must not be removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"damage"_s);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(u"DROP TABLE failures"_s));
        }
        QSqlDatabase::removeDatabase(u"damage"_s);
        const Run run = history(data.path(), {});
        // Unreadable outages do not make the command fail; the reason goes to standard error and
        // the two changes to standard output.
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.count(u'\n'), 2);
        QVERIFY(run.out.startsWith(::changeLine(
            ChangeRow{0, t0 + 1000, u"SELL"_s, u"R2"_s, 200, 0, Journal::kUnnamedChart},
            QTimeZone::systemTimeZone())));
        QVERIFY2(run.err.startsWith(u"sovra-capture: outages not shown: "_s), qPrintable(run.err));
        QVERIFY2(run.err.contains(u"no such table: failures"_s), qPrintable(run.err));
    }

    // The last N changes, newest first, in local time; 20 when not told.
    void printsTheLastChanges() {
        QTemporaryDir data(QDir::homePath() + u"/data-XXXXXX"_s);
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        {
            Journal journal(data.path() + u"/sovra/journal.sqlite"_s);
            // The words alternate because a repeated word would add no row: even numbers are BUY,
            // odd ones SELL, 25 changes in all.
            for (int i = 0; i < 25; ++i)
                journal.noteReply(t0 + i * 1000, i % 2 ? u"SELL"_s : u"BUY"_s, u"R%1"_s.arg(i), 200,
                                  "png");
            waitWithEvents(journal.whenWritten());
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        const auto lineOf = [&](int i) {
            return ::changeLine(ChangeRow{0, t0 + i * 1000, i % 2 ? u"SELL"_s : u"BUY"_s,
                                          u"R%1"_s.arg(i), 200, 0, Journal::kUnnamedChart},
                                QTimeZone::systemTimeZone());
        };
        Run run = history(data.path(), {u"2"_s});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, lineOf(24) + u"\n"_s + lineOf(23) + u"\n"_s);
        QCOMPARE(run.err, QString());
        run = history(data.path(), {});
        QCOMPARE(run.out.count(u'\n'), 20);
        QVERIFY(run.out.startsWith(lineOf(24)));
        // Rows 24 down to 5 are the 20 shown by default.
        QVERIFY(run.out.endsWith(lineOf(5) + u"\n"_s));
    }

    void oneChart_data() {
        QTest::addColumn<QString>("chart"); // as given to --chart
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("out"); // the lines, by what they show
        QTest::addColumn<QString>("err");
        // Newest first, by the times oneChart notes: 6, 5, 4, 2, 1 and 0 seconds after t0.
        const QStringList all{u"outage B"_s, u"B SELL"_s, u"A SELL"_s,
                              u"outage A"_s, u"B BUY"_s,  u"A BUY"_s};
        // An empty name asks for all the charts.
        QTest::newRow("every chart") << QString() << 0 << all << QString();
        QTest::newRow("one chart")
            << u"EURUSD_H1"_s << 0 << QStringList{u"A SELL"_s, u"outage A"_s, u"A BUY"_s}
            << QString();
        QTest::newRow("named in other letters")
            << u"gbpusd_m5"_s << 0 << QStringList{u"outage B"_s, u"B SELL"_s, u"B BUY"_s}
            << QString();
        // The %1 is filled in by oneChart with the journal's path, which is not known here.
        QTest::newRow("a chart the journal does not name")
            << u"USDJPY"_s << 2 << QStringList()
            << u"sovra-capture: the journal %1 has no chart named 'USDJPY'; its charts: "
               u"EURUSD_H1, GBPUSD_M5.\n"_s;
        // Just a part of the message, so oneChart looks for it rather than comparing the whole.
        QTest::newRow("a name that is no chart's")
            << u"EUR\nUSD"_s << 2 << QStringList() << u"no chart named 'EUR\uFFFDUSD'"_s;
    }

    // --history --chart: the changes and outages of that chart only, or, for a chart the journal
    // does not name, one line naming those it does, status 2 and nothing on standard output.
    void oneChart() {
        QFETCH(QString, chart);
        QFETCH(int, status);
        QFETCH(QStringList, out);
        QFETCH(QString, err);
        QTemporaryDir data(QDir::homePath() + u"/data-XXXXXX"_s);
        const QString path = data.path() + u"/sovra/journal.sqlite"_s;
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 3600'000;
        const QString a = u"EURUSD_H1"_s;
        const QString b = u"GBPUSD_M5"_s;
        {
            Journal journal(path);
            journal.noteReply(t0, u"BUY"_s, u"R1"_s, 200, "png", a);
            // The same word as the row before, yet a change: the last word is kept per chart.
            journal.noteReply(t0 + 1000, u"BUY"_s, u"R1"_s, 200, "png", b);
            journal.noteFailing(true, u"No reply"_s, t0 + 2000, a);
            journal.noteFailing(false, QString(), t0 + 3000, a);
            journal.noteReply(t0 + 4000, u"SELL"_s, u"R2"_s, 200, "png", a);
            journal.noteReply(t0 + 5000, u"SELL"_s, u"R2"_s, 200, "png", b);
            journal.noteFailing(true, u"Refused"_s, t0 + 6000, b);
            waitWithEvents(journal.whenWritten());
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        const QTimeZone zone = QTimeZone::systemTimeZone();
        const QHash<QString, QString> lines{
            {u"A BUY"_s, ::changeLine(ChangeRow{0, t0, u"BUY"_s, u"R1"_s, 200, 0, a}, zone)},
            {u"B BUY"_s, ::changeLine(ChangeRow{0, t0 + 1000, u"BUY"_s, u"R1"_s, 200, 0, b}, zone)},
            {u"outage A"_s,
             ::spellLine(FailureRow{0, t0 + 2000, t0 + 3000, u"No reply"_s, a}, zone)},
            {u"A SELL"_s,
             ::changeLine(ChangeRow{0, t0 + 4000, u"SELL"_s, u"R2"_s, 200, 0, a}, zone)},
            {u"B SELL"_s,
             ::changeLine(ChangeRow{0, t0 + 5000, u"SELL"_s, u"R2"_s, 200, 0, b}, zone)},
            {u"outage B"_s, ::spellLine(FailureRow{0, t0 + 6000, 0, u"Refused"_s, b}, zone)},
        };
        // Stays empty when no lines are expected. A key missing from the hash would add a blank
        // line and so fail the comparison.
        QString expected;
        for (const QString& line : out)
            expected += lines.value(line) + u"\n"_s;

        int printed = -1;
        QString stdoutText;
        QString stderrText;
        {
            // Both captures end with this block, before the checks, so that Qt Test's own messages
            // go to the real output and not into the files.
            OutputCapture standardOutput(stdout);
            OutputCapture standardError(stderr);
            printed = printChangeHistory(20, path, chart);
            stdoutText = standardOutput.text();
            stderrText = standardError.text();
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        QCOMPARE(printed, status);
        QCOMPARE(stdoutText, expected);
        // A text that starts with the program's name is the complete message and must match
        // exactly; other texts need only be contained.
        if (status == 2 && err.startsWith(u"sovra-capture"_s))
            QCOMPARE(stderrText, err.arg(path));
        else
            QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
        // Needed on its own, because contains() is true for an empty text whatever was printed.
        if (err.isEmpty())
            QCOMPARE(stderrText, QString());
    }

    void missingOrUnreadable_data() {
        QTest::addColumn<QByteArray>("bytes"); // empty: no journal
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        // A journal that does not exist yet is no failure: status 0, with a note on standard
        // error.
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
        // With no bytes not even the folder is made, so the program meets a data home with nothing
        // in it. Otherwise the file is closed at the end of the block, which puts its bytes on
        // disk before the program starts.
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
            // Compares the content after the run with what was written, to show that reading the
            // history neither repaired, replaced nor moved the file.
            QCOMPARE(file.readAll(), bytes);
        }
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestChangeHistory)
#include "test_change_history.moc"
