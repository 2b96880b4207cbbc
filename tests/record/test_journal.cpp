// The journal of signal changes, written from a real run against the local analysis server on
// 127.0.0.1 into real files under the suite's home: which replies make rows and with which
// pictures, each chart's rows, a restart, retention, a journal from before charts brought up to
// date (or failing to be), and a database that is locked, read-only, full, not one, or left by a
// killed process. The key lives in memory (see CMakeLists.txt).
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "settings/config.h"
#include "support/fixed_picture_source.h"
#include "support/server_settings.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
// The first row's time in sovra-journal-writer, well within the days kept.
const qint64 kWriterStartMs = QDateTime::currentMSecsSinceEpoch();
const QString kClosed = u"x"_s; // in a script: the server closes the connection unanswered

template <typename T> T waited(const QFuture<T>& future) {
    waitWithEvents(future);
    return future.result();
}

void settle(Journal& journal) {
    waitWithEvents(journal.whenWritten());
    QCoreApplication::processEvents(); // the problem it published
}

QList<ChangeRow> oldestFirst(const QString& path) {
    JournalReader reader(path);
    QList<ChangeRow> rows = waited(reader.changesBefore(0, 100000));
    std::reverse(rows.begin(), rows.end());
    return rows;
}

QByteArray pictureOf(const QString& path, qint64 id) {
    JournalReader reader(path);
    return waited(reader.picture(id));
}

QStringList wordsOf(const QList<ChangeRow>& rows) {
    QStringList words;
    for (const ChangeRow& row : rows)
        words << row.word;
    return words;
}

// "CHART WORD" for each row, oldest first.
QStringList chartWordsOf(const QList<ChangeRow>& rows) {
    QStringList words;
    for (const ChangeRow& row : rows)
        words << row.chart + u' ' + row.word;
    return words;
}

// The tables as the program wrote them before there were charts (user_version 1), exactly.
const QStringList kTablesBeforeCharts{
    u"PRAGMA journal_mode = WAL"_s,
    u"CREATE TABLE IF NOT EXISTS changes(id INTEGER PRIMARY KEY, utc_ms INTEGER NOT NULL, "
    u"word TEXT NOT NULL, rule TEXT NOT NULL, http INTEGER NOT NULL, replies INTEGER NOT "
    u"NULL, png BLOB)"_s,
    u"CREATE TABLE IF NOT EXISTS failures(id INTEGER PRIMARY KEY, start_ms INTEGER NOT "
    u"NULL, end_ms INTEGER, text TEXT NOT NULL)"_s,
    u"PRAGMA user_version = 1"_s,
};

// Runs statements on a connection of the test's own to path; the first that fails, or empty.
QString runSql(const QString& path, const QStringList& statements) {
    QString failed;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"test-sql"_s);
        db.setDatabaseName(path);
        if (!db.open())
            return db.lastError().text();
        QSqlQuery query(db);
        for (const QString& statement : statements) {
            if (!query.exec(statement)) {
                failed = statement + u": "_s + query.lastError().text();
                break;
            }
        }
    }
    QSqlDatabase::removeDatabase(u"test-sql"_s);
    return failed;
}

// One value a statement selects, as text.
QString sqlValue(const QString& path, const QString& statement) {
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"test-value"_s);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(statement) && query.next())
                value = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(u"test-value"_s);
    return value;
}

// A journal from before charts at path: count changes, each with a picture of its own (1 KiB, so
// that the table takes many pages), words BUY and SELL in turn, a minute apart from firstMs, and
// two spells, the second left open by a killed run.
QString writeJournalBeforeCharts(const QString& path, int count, qint64 firstMs) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList statements = kTablesBeforeCharts;
    statements << u"BEGIN"_s;
    for (int i = 0; i < count; ++i) {
        statements << u"INSERT INTO changes(utc_ms, word, rule, http, replies, png) VALUES(%1, "
                      u"'%2', 'R%3', 200, %4, zeroblob(1024) || '%3')"_s.arg(firstMs + i * 60'000)
                          .arg(i % 2 ? u"SELL"_s : u"BUY"_s)
                          .arg(i)
                          .arg(i % 3 + 1);
    }
    statements << u"INSERT INTO failures(start_ms, end_ms, text) VALUES(%1, %2, 'No reply')"_s
                      .arg(firstMs + 30'000)
                      .arg(firstMs + 40'000)
               << u"INSERT INTO failures(start_ms, end_ms, text) VALUES(%1, NULL, 'Refused')"_s.arg(
                      firstMs + count * 60'000)
               << u"COMMIT"_s;
    return runSql(path, statements);
}

// Every grab a picture of its own, so that each upload can be told apart.
std::shared_ptr<FixedPictureSource> changingDesktop() {
    auto source = std::make_shared<FixedPictureSource>(pictures::solid(QSize(64, 48), Qt::gray));
    std::weak_ptr<FixedPictureSource> weak = source;
    auto count = std::make_shared<std::atomic<int>>(0);
    source->setGrabHook([weak, count] {
        const int n = ++*count;
        if (auto self = weak.lock())
            self->setDesktop(pictures::solid(QSize(64, 48), QColor(n % 256, (n / 256) % 256, 90)));
    });
    return source;
}

ScriptedReply scripted(const QString& word, int index) {
    ScriptedReply reply;
    if (word == kClosed) {
        reply.fault = AnswerFault::Close;
        return reply;
    }
    reply.body = u"{\"signal\": \"%1\", \"rule_name\": \"R%2\"}"_s.arg(word).arg(index).toUtf8();
    return reply;
}

// The sqlite3 program holding the database's write lock until it is stopped.
class LockHolder {
public:
    explicit LockHolder(const QString& path) {
        m_process.start(u"sqlite3"_s, {path});
        m_process.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
        m_held = m_process.waitForStarted() && waitFor("held");
    }
    ~LockHolder() { release(); }
    bool held() const { return m_held; }
    void release() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("ROLLBACK;\n.quit\n");
        m_process.closeWriteChannel();
        m_process.waitForFinished(5000);
    }

private:
    bool waitFor(const QByteArray& text) {
        QByteArray out;
        while (!out.contains(text) && m_process.waitForReadyRead(5000))
            out += m_process.readAllStandardOutput();
        return out.contains(text);
    }
    QProcess m_process;
    bool m_held = false;
};

// A file system of the test's own at a folder, unmounted at the end; only root may mount.
class SmallDisk {
public:
    SmallDisk(const QString& folder, const QByteArray& options) : m_folder(folder) {
        QDir().mkpath(folder);
        m_mounted = ::geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(folder).constData(),
                                                "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() {
        return ::mount("tmpfs", QFile::encodeName(m_folder).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString journalPath() const { return m_dir->path() + u"/sovra/journal.sqlite"_s; }

    // A session run until count frames are answered; capture going on is that they are.
    static bool runUntilAnswered(CaptureSession& session, int count) {
        int answered = 0;
        QObject context;
        connect(&session, &CaptureSession::frameAnswered, &context,
                [&](const AnsweredFrame&) { ++answered; });
        session.start();
        const bool done = QTest::qWaitFor([&] { return answered >= count; }, kWaitMs);
        session.stop();
        return done;
    }

    static void storeRegion(Config& config) {
        config.setRegionX(0);
        config.setRegionY(0);
        config.setRegionW(64);
        config.setRegionH(48);
    }

private Q_SLOTS:
    void init() {
        TestHome::clearSettings();
        m_dir = std::make_unique<QTemporaryDir>(QDir::homePath() + u"/journal-XXXXXX"_s);
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        Config config;
        useLocalServer(config, m_server->baseUrl());
        storeRegion(config);
    }

    void cleanup() {
        QVERIFY(Journal::finishWrites(kWaitMs)); // every connection closed before the files go
        m_server.reset();
        m_dir.reset();
    }

    void changesOfWordAreRows_data() {
        QTest::addColumn<QStringList>("script");   // the replies in order; "x": none
        QTest::addColumn<QList<int>>("changedAt"); // the replies that are a change
        QTest::addColumn<QList<int>>("replies");   // each change's count of replies
        QTest::newRow("repeats write nothing")
            << QStringList{u"BUY"_s, u"BUY"_s, u"SELL"_s, u"SELL"_s, u"HOLD"_s}
            << QList<int>{0, 2, 4} << QList<int>{1, 2, 2};
        QTest::newRow("a failed upload in between")
            << QStringList{u"BUY"_s, kClosed, u"BUY"_s, u"SELL"_s} << QList<int>{0, 3}
            << QList<int>{1, 2};
        QTest::newRow("a failed first upload")
            << QStringList{kClosed, kClosed, u"SELL"_s, u"SELL"_s} << QList<int>{2}
            << QList<int>{1};
        // As received, as the console line tells a change.
        QTest::newRow("lower-case words")
            << QStringList{u"buy"_s, u"BUY"_s, u"sell"_s, u"sell"_s, u"hold"_s}
            << QList<int>{0, 1, 2, 4} << QList<int>{1, 1, 1, 2};
        QTest::newRow("one word all along")
            << QStringList{u"HOLD"_s, u"HOLD"_s, u"HOLD"_s} << QList<int>{0} << QList<int>{1};
    }

    // One row a change of word, with the time, rule, status and picture of the reply that
    // changed it; nothing for a repeat or an upload without a reply.
    void changesOfWordAreRows() {
        QFETCH(QStringList, script);
        QFETCH(QList<int>, changedAt);
        QFETCH(QList<int>, replies);
        for (int i = 0; i < script.size(); ++i)
            m_server->enqueueReply(scripted(script[i], i));
        // Frames still on their way at the Stop repeat the last word.
        for (int i = 0; i < 50; ++i)
            m_server->enqueueReply(scripted(script.last(), int(script.size()) - 1));

        CaptureSession session(changingDesktop(), backendScreenLister(changingDesktop()));
        Journal journal(journalPath());
        journal.watch(session);
        QList<AnsweredFrame> answered;
        connect(&session, &CaptureSession::frameAnswered, this,
                [&](const AnsweredFrame& frame) { answered << frame; });
        QVERIFY(runUntilAnswered(session, int(script.size())));
        QTest::qWait(300); // the last upload's answer
        settle(journal);

        const QList<ChangeRow> rows = oldestFirst(journalPath());
        QCOMPARE(rows.size(), changedAt.size());
        QList<QByteArray> uploaded;
        for (const ReceivedRequest& request : m_server->received())
            uploaded << pictures::uploadedPng(request.body);
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i].word, script[changedAt[i]]);
            QCOMPARE(rows[i].rule, u"R%1"_s.arg(changedAt[i]));
            QCOMPARE(rows[i].http, 200);
            QCOMPARE(rows[i].replies, replies[i]);
            // The frame whose reply changed it (a closed keep-alive connection may be tried
            // again, so the frames are matched by time, not by place).
            const auto frame = std::find_if(answered.cbegin(), answered.cend(), [&](const auto& f) {
                return f.sentUtcMs == rows[i].utcMs;
            });
            QVERIFY(frame != answered.cend());
            QVERIFY(frame->reply.replied);
            QCOMPARE(frame->reply.signal, rows[i].word);
            const QByteArray png = pictureOf(journalPath(), rows[i].id);
            QCOMPARE(png, frame->png);
            QVERIFY(uploaded.contains(png));
            QCOMPARE(std::count(uploaded.cbegin(), uploaded.cend(), png), 1); // each its own
        }
        QCOMPARE(journal.problem(), QString());
    }

    // A new journal on the same file finds the rows and the last word: a reply repeating it is
    // no change, another word is.
    void restartKeepsTheRowsAndTheLastWord() {
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        {
            Journal first(journalPath());
            first.noteReply(t0 + 1000, u"BUY"_s, u"R1"_s, 200, "png-1");
            first.noteReply(t0 + 2000, u"SELL"_s, u"R2"_s, 200, "png-2");
            settle(first);
        }
        Journal second(journalPath());
        second.noteReply(t0 + 3000, u"SELL"_s, u"R3"_s, 200, "png-3");
        second.noteReply(t0 + 4000, u"SELL"_s, u"R4"_s, 200, "png-4");
        settle(second);
        QCOMPARE(wordsOf(oldestFirst(journalPath())), (QStringList{u"BUY"_s, u"SELL"_s}));
        second.noteReply(t0 + 5000, u"HOLD"_s, u"R5"_s, 503, "png-5");
        settle(second);
        const QList<ChangeRow> rows = oldestFirst(journalPath());
        QCOMPARE(wordsOf(rows), (QStringList{u"BUY"_s, u"SELL"_s, u"HOLD"_s}));
        QCOMPARE(rows.last().utcMs, t0 + 5000);
        QCOMPARE(rows.last().http, 503);
        QCOMPARE(rows.last().replies, 3); // the two repeats of this run and itself
        QCOMPARE(pictureOf(journalPath(), rows.first().id), "png-1"_ba);
    }

    // A spell of failing is one row from its start to its end, whatever its reasons meanwhile.
    void failingSpellsAreRows() {
        Journal journal(journalPath());
        journal.noteFailing(true, u"No reply for 30 s."_s, 1000);
        journal.noteFailing(true, u"Upload failed: connection closed."_s, 1500);
        journal.noteFailing(false, QString(), 2000);
        journal.noteFailing(true, u"Screen capture failed."_s, 3000);
        settle(journal);
        JournalReader reader(journalPath());
        const QList<FailureRow> rows = waited(reader.failuresSince(0));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].startUtcMs, 1000);
        QCOMPARE(rows[0].endUtcMs, 2000);
        QCOMPARE(rows[0].text, u"No reply for 30 s."_s);
        QCOMPARE(rows[1].startUtcMs, 3000);
        QCOMPARE(rows[1].endUtcMs, 0); // still lasting
        QCOMPARE(waited(reader.failuresSince(2500)).size(), 1);
    }

    void eachChartHasItsOwnLastWord_data() {
        QTest::addColumn<QStringList>("notes");   // "CHART WORD", in order
        QTest::addColumn<QStringList>("changes"); // the rows, "CHART WORD", oldest first
        QTest::addColumn<QList<int>>("replies");  // each row's count of replies
        QTest::newRow("one word on two charts is two changes, a repeat none")
            << QStringList{u"A BUY"_s, u"B BUY"_s, u"A BUY"_s}
            << QStringList{u"A BUY"_s, u"B BUY"_s} << QList<int>{1, 1};
        QTest::newRow("interleaved")
            << QStringList{u"A BUY"_s,  u"B SELL"_s, u"A BUY"_s, u"B SELL"_s,
                           u"A SELL"_s, u"B SELL"_s, u"B BUY"_s}
            << QStringList{u"A BUY"_s, u"B SELL"_s, u"A SELL"_s, u"B BUY"_s}
            << QList<int>{1, 1, 2, 3};
        // Chart names are unique ignoring case: one chart.
        QTest::newRow("a name in other letters")
            << QStringList{u"EURUSD BUY"_s, u"eurusd BUY"_s, u"EurUsd SELL"_s}
            << QStringList{u"EURUSD BUY"_s, u"EurUsd SELL"_s} << QList<int>{1, 2};
        QTest::newRow("no chart named: the first chart's")
            << QStringList{u" BUY"_s, u"FIRST BUY"_s, u"B BUY"_s}
            << QStringList{u"FIRST BUY"_s, u"B BUY"_s} << QList<int>{1, 1};
    }

    // Every row names its chart; whether a reply is a change, and the replies it counts, are its
    // chart's own.
    void eachChartHasItsOwnLastWord() {
        QFETCH(QStringList, notes);
        QFETCH(QStringList, changes);
        QFETCH(QList<int>, replies);
        Journal journal(journalPath());
        journal.setFirstChartName(u"FIRST"_s);
        for (int i = 0; i < notes.size(); ++i) {
            const QStringList note = notes[i].split(u' ');
            journal.noteReply(1000 + i, note[1], u"R"_s, 200, "png", note[0]);
        }
        settle(journal);
        const QList<ChangeRow> rows = oldestFirst(journalPath());
        QCOMPARE(chartWordsOf(rows), changes);
        QList<int> counted;
        for (const ChangeRow& row : rows)
            counted << int(row.replies);
        QCOMPARE(counted, replies);
    }

    // A new journal on the file reads each chart's last word: a reply repeating it is no change,
    // another chart's (or a new chart's) first reply is.
    void restartKeepsEachChartsLastWord() {
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch(); // within the days kept
        {
            Journal first(journalPath());
            first.noteReply(t0 + 1000, u"BUY"_s, u"R1"_s, 200, "png", u"A"_s);
            first.noteReply(t0 + 2000, u"SELL"_s, u"R2"_s, 200, "png", u"B"_s);
            first.noteReply(t0 + 3000, u"HOLD"_s, u"R3"_s, 200, "png", u"A"_s);
            settle(first);
        }
        Journal second(journalPath());
        second.noteReply(t0 + 4000, u"HOLD"_s, u"R4"_s, 200, "png", u"a"_s);
        second.noteReply(t0 + 5000, u"SELL"_s, u"R5"_s, 200, "png", u"B"_s);
        second.noteReply(t0 + 6000, u"HOLD"_s, u"R6"_s, 200, "png", u"B"_s);
        second.noteReply(t0 + 7000, u"HOLD"_s, u"R7"_s, 200, "png", u"C"_s);
        settle(second);
        QCOMPARE(chartWordsOf(oldestFirst(journalPath())),
                 (QStringList{u"A BUY"_s, u"B SELL"_s, u"A HOLD"_s, u"B HOLD"_s, u"C HOLD"_s}));
    }

    // Two charts failing at once are two spells, each ended by its own chart; a chart's changed
    // reason is the same spell.
    void eachChartFailsOnItsOwn() {
        Journal journal(journalPath());
        journal.noteFailing(true, u"No reply"_s, 1000, u"A"_s);
        journal.noteFailing(true, u"Refused"_s, 1500, u"B"_s);
        journal.noteFailing(true, u"Capture failed"_s, 1700, u"A"_s);
        journal.noteFailing(false, QString(), 2000, u"A"_s);
        journal.noteFailing(false, QString(), 2500, u"C"_s); // never failed: nothing
        settle(journal);
        {
            JournalReader reader(journalPath());
            const QList<FailureRow> rows = waited(reader.failuresSince(0));
            QCOMPARE(rows.size(), 2);
            QCOMPARE(rows[0].chart, u"A"_s);
            QCOMPARE(rows[0].text, u"No reply"_s);
            QCOMPARE(rows[0].endUtcMs, 2000);
            QCOMPARE(rows[1].chart, u"B"_s);
            QCOMPARE(rows[1].endUtcMs, 0); // B still fails
            QCOMPARE(waited(reader.failuresSince(0, u"b"_s)).size(), 1);
        }
        journal.noteFailing(false, QString(), 3000, u"B"_s);
        settle(journal);
        JournalReader reader(journalPath());
        const QList<FailureRow> rows = waited(reader.failuresSince(0));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].endUtcMs, 2000);
        QCOMPARE(rows[1].endUtcMs, 3000);
    }

    // Sessions sharing the journal each write under their chartName(), watched once however often
    // they are handed to it; a renamed chart's rows keep the name they were written under, and its
    // first reply under the new name is a change of that name.
    void sessionsRecordTheirCharts() {
        for (int i = 0; i < 200; ++i)
            m_server->enqueueReply(scripted(i < 100 ? u"BUY"_s : u"SELL"_s, 0));
        Journal journal(journalPath());
        CaptureSession first(changingDesktop(), backendScreenLister(changingDesktop()), QString(),
                             &journal);
        CaptureSession second(changingDesktop(), backendScreenLister(changingDesktop()),
                              Config::chartGroupName(2), &journal);
        storeRegion(second.config());
        first.setChartName(u"EURUSD_H1"_s);
        second.setChartName(u"GBPUSD_M5"_s);
        journal.watch(first); // as a chart set does: once is all that counts
        journal.watch(first);
        QVERIFY(runUntilAnswered(first, 2));
        QVERIFY(runUntilAnswered(second, 2));
        settle(journal);
        QCOMPARE(chartWordsOf(oldestFirst(journalPath())),
                 (QStringList{u"EURUSD_H1 BUY"_s, u"GBPUSD_M5 BUY"_s}));

        second.setChartName(u"GBPUSD_H1"_s);
        QVERIFY(runUntilAnswered(second, 1));
        QTest::qWait(300); // the last upload's answer
        settle(journal);
        const QList<ChangeRow> rows = oldestFirst(journalPath());
        QCOMPARE(chartWordsOf(rows),
                 (QStringList{u"EURUSD_H1 BUY"_s, u"GBPUSD_M5 BUY"_s, u"GBPUSD_H1 BUY"_s}));
        QCOMPARE(rows[2].replies, 1);
        JournalReader reader(journalPath());
        QCOMPARE(waited(reader.chartNames()),
                 (QStringList{u"EURUSD_H1"_s, u"GBPUSD_H1"_s, u"GBPUSD_M5"_s}));
    }

    // A journal from before charts, made with that version's own tables, is brought up to date at
    // open: every row kept as it was, pictures too, each now the first chart's; the last word read
    // back is that chart's. Until then a reader finds its rows without a chart.
    void journalBeforeChartsIsBroughtUpToDate() {
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch() - 3600'000;
        const QString failed = writeJournalBeforeCharts(journalPath(), 30, t0);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QList<ChangeRow> before = oldestFirst(journalPath());
        QCOMPARE(before.size(), 30);
        QCOMPARE(before.first().chart, QString());
        {
            JournalReader reader(journalPath());
            QCOMPARE(waited(reader.chartNames()), QStringList());
            QCOMPARE(waited(reader.failuresSince(0)).size(), 2);
        }

        StdoutCapture out;
        Journal journal(journalPath());
        journal.setFirstChartName(u"EURUSD_H1"_s);
        journal.noteReply(t0 + 40 * 60'000, u"SELL"_s, u"R"_s, 200, "png", u"EURUSD_H1"_s);
        journal.noteReply(t0 + 41 * 60'000, u"SELL"_s, u"R"_s, 200, "png", u"GBPUSD_M5"_s);
        settle(journal);
        QCOMPARE(journal.problem(), QString());
        QCOMPARE(sqlValue(journalPath(), u"PRAGMA user_version"_s), u"2"_s);

        const QList<ChangeRow> after = oldestFirst(journalPath());
        QCOMPARE(after.size(), 31); // the first chart's SELL repeats its last word
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].id, before[i].id);
            QCOMPARE(after[i].utcMs, before[i].utcMs);
            QCOMPARE(after[i].word, before[i].word);
            QCOMPARE(after[i].rule, before[i].rule);
            QCOMPARE(after[i].replies, before[i].replies);
            QCOMPARE(after[i].chart, u"EURUSD_H1"_s);
        }
        QCOMPARE(pictureOf(journalPath(), before[7].id), QByteArray(1024, '\0') + "7");
        QCOMPARE(chartWordsOf(after).last(), u"GBPUSD_M5 SELL"_s);
        JournalReader reader(journalPath());
        const QList<FailureRow> spells = waited(reader.failuresSince(0));
        QCOMPARE(spells.size(), 2);
        QCOMPARE(spells[0].chart, u"EURUSD_H1"_s);
        QCOMPARE(spells[1].chart, u"EURUSD_H1"_s);
        QCOMPARE(spells[1].endUtcMs, spells[1].startUtcMs); // left open by a killed run
        QCOMPARE(waited(reader.chartNames()), (QStringList{u"EURUSD_H1"_s, u"GBPUSD_M5"_s}));
        QCOMPARE(waited(reader.countChanges(u"eurusd_h1"_s)), 30);
        QCOMPARE(QDir(m_dir->path() + u"/sovra"_s).entryList({u"*.damaged-*"_s}), QStringList());
        QVERIFY2(!out.text().contains("damaged"), out.text().constData());
    }

    // The charts of a run share one journal, which learns the first chart's name from it: the
    // rows of the program's journal from before charts become that chart's.
    void aChartSetNamesTheRowsBeforeCharts() {
        QVERIFY(Journal::finishWrites(kWaitMs));
        const QString path = Journal::defaultPath();
        for (const QString& file : {path, path + u"-wal"_s, path + u"-shm"_s})
            QFile::remove(file);
        const QString failed =
            writeJournalBeforeCharts(path, 3, QDateTime::currentMSecsSinceEpoch() - 60'000);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        Config().setChartName(u"XAUUSD_M15"_s);
        {
            const auto source = changingDesktop();
            ChartSet charts(source, backendScreenLister(source));
            QCOMPARE(&charts.chart(0).journal(), &charts.journal());
            QCOMPARE(charts.journal().firstChartName(), u"XAUUSD_M15"_s);
            settle(charts.journal());
            QCOMPARE(charts.journal().problem(), QString());
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        QCOMPARE(chartWordsOf(oldestFirst(path)),
                 (QStringList{u"XAUUSD_M15 BUY"_s, u"XAUUSD_M15 SELL"_s, u"XAUUSD_M15 BUY"_s}));
        for (const QString& file : {path, path + u"-wal"_s, path + u"-shm"_s})
            QFile::remove(file);
    }

    void journalThatCannotBeBroughtUpToDate_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("why");
        QTest::newRow("its table's pages overwritten") << u"pages"_s << u"malformed"_s;
        // As a suite here once made it to see the outages unreadable.
        QTest::newRow("a table dropped") << u"table"_s << u"no such table: failures"_s;
    }

    // A journal from before charts that cannot be brought up to date is moved aside under a dated
    // name, bytes unchanged, said once, and a new journal started that takes the rows.
    void journalThatCannotBeBroughtUpToDate() {
        QFETCH(QString, damage);
        QFETCH(QString, why);
        const QString failed =
            writeJournalBeforeCharts(journalPath(), 200, QDateTime::currentMSecsSinceEpoch());
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        if (damage == u"table"_s) {
            QCOMPARE(runSql(journalPath(), {u"DROP TABLE failures"_s}), QString());
        } else {
            const qint64 page = sqlValue(journalPath(), u"PRAGMA page_size"_s).toLongLong();
            const qint64 root =
                sqlValue(journalPath(), u"SELECT rootpage FROM sqlite_master WHERE name = "
                                        u"'changes'"_s)
                    .toLongLong();
            QVERIFY(page > 0 && root > 1);
            QFile file(journalPath());
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek((root - 1) * page));
            file.write(QByteArray(page, '\x5a'));
        }
        QVERIFY(!QFileInfo::exists(journalPath() + u"-wal"_s));
        QByteArray bytes;
        {
            QFile file(journalPath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            bytes = file.readAll();
        }

        StdoutCapture out;
        Journal journal(journalPath());
        journal.setFirstChartName(u"EURUSD_H1"_s);
        QStringList problems;
        connect(&journal, &Journal::problemChanged, this, [&] { problems << journal.problem(); });
        journal.noteReply(1000, u"BUY"_s, u"R"_s, 200, "png", u"EURUSD_H1"_s);
        settle(journal);
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].contains(u"could not be brought up to date for charts"_s) &&
                     problems[0].contains(why) &&
                     problems[0].contains(u"was kept as journal.sqlite.damaged-"_s),
                 qPrintable(problems[0]));
        QList<QByteArray> told = out.lines();
        told.removeIf([](const QByteArray& line) { return !line.contains("up to date"); });
        QCOMPARE(told.size(), 1);

        const QStringList aside = QDir(m_dir->path() + u"/sovra"_s)
                                      .entryList({u"journal.sqlite.damaged-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(m_dir->path() + u"/sovra/"_s + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        QCOMPARE(chartWordsOf(oldestFirst(journalPath())), QStringList{u"EURUSD_H1 BUY"_s});
        QCOMPARE(sqlValue(journalPath(), u"PRAGMA user_version"_s), u"2"_s);
    }

    // written() comes once rows are in the database: a read asked for then finds them. A repeat,
    // which adds no row, says nothing.
    void writtenComesAfterTheRows() {
        Journal journal(journalPath());
        JournalReader reader(journalPath());
        QList<QFuture<QList<ChangeRow>>> changes;
        QList<QFuture<QList<FailureRow>>> spells;
        connect(&journal, &Journal::written, this, [&] {
            changes.append(reader.changesBefore(0, 10));
            spells.append(reader.failuresSince(0));
        });
        // Each read ends before the next note, which it must not see.
        const auto step = [&](auto note, int expected) {
            note();
            settle(journal);
            QTRY_COMPARE_WITH_TIMEOUT(changes.size(), expected, kWaitMs);
            waitWithEvents(changes.last());
            waitWithEvents(spells.last());
        };
        step([&] { journal.noteReply(1000, u"BUY"_s, u"R1"_s, 200, "png"); }, 1);
        step([&] { journal.noteReply(2000, u"BUY"_s, u"R1"_s, 200, "png"); }, 1);
        step([&] { journal.noteReply(3000, u"SELL"_s, u"R2"_s, 200, "png"); }, 2);
        step([&] { journal.noteFailing(true, u"No answer from the server"_s, 4000); }, 3);
        step([&] { journal.noteFailing(false, QString(), 5000); }, 4);
        settle(journal);
        QCOMPARE(changes.size(), 4);
        QCOMPARE(wordsOf(waited(changes[0])), QStringList{u"BUY"_s});
        QCOMPARE(wordsOf(waited(changes[1])), (QStringList{u"SELL"_s, u"BUY"_s}));
        QCOMPARE(waited(spells[1]).size(), 0);
        QCOMPARE(waited(spells[2]).size(), 1);
        QCOMPARE(waited(spells[2]).first().endUtcMs, 0);
        QCOMPARE(waited(spells[3]).first().endUtcMs, 5000);
    }

    // The session's own failures reach its journal: a closed connection is a spell of no reply.
    void sessionFailuresAreSpells() {
        ScriptedReply closed;
        closed.fault = AnswerFault::Close;
        m_server->enqueueReply(closed);
        CaptureSession session(changingDesktop(), backendScreenLister(changingDesktop()));
        Journal journal(journalPath());
        journal.watch(session);
        QVERIFY(runUntilAnswered(session, 3));
        settle(journal);
        JournalReader reader(journalPath());
        const QList<FailureRow> rows = waited(reader.failuresSince(0));
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows[0].endUtcMs >= rows[0].startUtcMs);
        QVERIFY2(!rows[0].text.isEmpty(), qPrintable(rows[0].text));
    }

    // Older than the days kept goes; the newest change stays whatever its age.
    void retentionTrimsByAge() {
        Config().setJournalKeepDays(30);
        const qint64 day = 24LL * 3600 * 1000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        {
            Journal journal(journalPath());
            journal.noteReply(now - 40 * day, u"BUY"_s, QString(), 200, "a");
            journal.noteReply(now - 31 * day, u"SELL"_s, QString(), 200, "b");
            journal.noteReply(now - 29 * day, u"BUY"_s, QString(), 200, "c");
            journal.noteReply(now - day, u"SELL"_s, QString(), 200, "d");
            journal.trimNow();
            settle(journal);
            QCOMPARE(wordsOf(oldestFirst(journalPath())), (QStringList{u"BUY"_s, u"SELL"_s}));
            QCOMPARE(oldestFirst(journalPath()).first().utcMs, now - 29 * day);
        }
        Config().setJournalKeepDays(1);  // the least kept: a day
        Journal reopened(journalPath()); // trims at open
        settle(reopened);
        QCOMPARE(wordsOf(oldestFirst(journalPath())), QStringList{u"SELL"_s});
    }

    // Trimming spares the newest change of every chart, however old: each chart's next run
    // starts from it.
    void retentionKeepsEachChartsNewest() {
        Config().setJournalKeepDays(30);
        const qint64 day = 24LL * 3600 * 1000;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        Journal journal(journalPath());
        journal.noteReply(now - 40 * day, u"BUY"_s, QString(), 200, "a", u"A"_s);
        journal.noteReply(now - 35 * day, u"SELL"_s, QString(), 200, "b", u"B"_s);
        journal.noteReply(now - 32 * day, u"SELL"_s, QString(), 200, "c", u"A"_s);
        journal.noteReply(now - 31 * day, u"HOLD"_s, QString(), 200, "d", u"C"_s);
        journal.noteReply(now - 2 * day, u"HOLD"_s, QString(), 200, "e", u"C"_s);
        journal.trimNow();
        settle(journal);
        QCOMPARE(chartWordsOf(oldestFirst(journalPath())),
                 (QStringList{u"B SELL"_s, u"A SELL"_s, u"C HOLD"_s}));
    }

    // Beyond the size kept, the oldest changes go and the file gives the room back.
    void retentionTrimsBySize() {
        Config().setJournalKeepMb(1);
        const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
        Journal journal(journalPath());
        QRandomGenerator random(7);
        for (int i = 0; i < 40; ++i) {
            QByteArray picture(100 * 1024, Qt::Uninitialized); // as large as a chart's
            random.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
            journal.noteReply(t0 + i, i % 2 ? u"SELL"_s : u"BUY"_s, QString(), 200, picture);
        }
        settle(journal);
        QCOMPARE(oldestFirst(journalPath()).size(), 40);
        journal.trimNow();
        settle(journal);
        const QList<ChangeRow> rows = oldestFirst(journalPath());
        QVERIFY2(rows.size() >= 7 && rows.size() <= 10, qPrintable(QString::number(rows.size())));
        QCOMPARE(rows.last().utcMs, t0 + 39); // the newest stay
        QCOMPARE(rows.first().utcMs, t0 + 40 - rows.size());
        const qint64 file = QFileInfo(journalPath()).size();
        const qint64 log = QFileInfo(journalPath() + u"-wal"_s).size();
        QVERIFY2(file + log <= 1100 * 1024, qPrintable(u"%1 + %2"_s.arg(file).arg(log)));
    }

    void faultyDatabase_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("problem");
        QTest::newRow("locked by another program") << u"locked"_s << u"another program holds"_s;
        QTest::newRow("read-only folder") << u"read-only"_s << u"may not be written"_s;
        QTest::newRow("full disk") << u"full"_s << u"the disk is full"_s;
    }

    // Capture goes on, the problem is published, the rows wait in memory; once the database can
    // be written again (the lock let go), they are written and the problem goes.
    void faultyDatabase() {
        QFETCH(QString, fault);
        QFETCH(QString, problem);
        const QString folder = m_dir->path() + u"/sovra"_s;
        std::unique_ptr<LockHolder> lock;
        std::unique_ptr<SmallDisk> disk;
        if (fault == u"locked"_s) {
            Journal early(journalPath()); // the database exists, with a row
            early.noteReply(1000, u"HOLD"_s, QString(), 200, "png");
            settle(early);
            lock = std::make_unique<LockHolder>(journalPath());
            QVERIFY2(lock->held(), "sqlite3 did not take the lock");
        } else if (fault == u"read-only"_s) {
            if (::geteuid() == 0) {
                disk = std::make_unique<SmallDisk>(folder, "size=1m");
                QVERIFY(disk->mounted());
                QVERIFY(disk->makeReadOnly());
            } else {
                QVERIFY(QDir().mkpath(folder));
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
            }
        } else {
            disk = std::make_unique<SmallDisk>(folder, "size=48k");
            if (!disk->mounted())
                QSKIP("A full disk needs a small file system of the test's own, which only root "
                      "may mount here.");
        }

        const auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(64, 48)));
        m_server->enqueueReply(scripted(u"BUY"_s, 0));
        for (int i = 0; i < 50; ++i)
            m_server->enqueueReply(scripted(u"SELL"_s, 1));
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config());
        Journal journal(journalPath());
        journal.watch(session);
        QStringList problems;
        connect(&journal, &Journal::problemChanged, this, [&] { problems << journal.problem(); });
        QSignalSpy written(&journal, &Journal::written);
        QVERIFY(runUntilAnswered(session, 4)); // capture goes on
        settle(journal);
        QTRY_VERIFY_WITH_TIMEOUT(journal.problem().contains(problem), kWaitMs);
        QCOMPARE(problems.size(), 1); // said once

        if (lock) {
            QCOMPARE(written.size(), 0); // the rows wait
            lock->release();
            QTRY_COMPARE_WITH_TIMEOUT(journal.problem(), QString(), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), kWaitMs);
            settle(journal);
            QCOMPARE(wordsOf(oldestFirst(journalPath())),
                     (QStringList{u"HOLD"_s, u"BUY"_s, u"SELL"_s}));
        }
        if (fault == u"read-only"_s && !disk)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void rowsWaitingAtTheEnd_data() {
        QTest::addColumn<bool>("stillLocked");
        QTest::newRow("the lock let go by then: written") << false;
        QTest::newRow("still locked: counted on the console") << true;
    }

    // Rows that wait when the run ends (the journal closes) are tried once more; those that still
    // cannot be written are counted in one console line, never dropped unsaid.
    void rowsWaitingAtTheEnd() {
        QFETCH(bool, stillLocked);
        {
            Journal early(journalPath()); // the database exists, with a row
            early.noteReply(1000, u"HOLD"_s, QString(), 200, "png");
            settle(early);
        }
        QVERIFY(Journal::finishWrites(kWaitMs));
        const qint64 unwrittenBefore = Journal::unwrittenRows();
        LockHolder lock(journalPath());
        QVERIFY2(lock.held(), "sqlite3 did not take the lock");
        StdoutCapture out;
        Journal journal(journalPath());
        journal.noteReply(2000, u"BUY"_s, u"R1"_s, 200, "png");
        journal.noteReply(3000, u"SELL"_s, u"R2"_s, 200, "png");
        journal.noteFailing(true, u"No reply"_s, 3500);
        settle(journal);
        QVERIFY2(journal.problem().contains(u"another program holds"_s),
                 qPrintable(journal.problem()));
        QCOMPARE(Journal::unwrittenRows() - unwrittenBefore, 3);

        if (!stillLocked)
            lock.release();
        journal.close();
        QVERIFY(Journal::finishWrites(kWaitMs));
        QCOMPARE(Journal::unwrittenRows(), unwrittenBefore);
        QList<QByteArray> told = out.lines();
        told.removeIf([](const QByteArray& line) { return !line.contains("before the end"); });
        lock.release();
        if (stillLocked) {
            QCOMPARE(told.size(), 1);
            QVERIFY2(told[0].contains("3 rows not written to " + QFile::encodeName(journalPath())),
                     told[0].constData());
            QVERIFY2(told[0].contains("locked"), told[0].constData());
            QCOMPARE(wordsOf(oldestFirst(journalPath())), QStringList{u"HOLD"_s});
        } else {
            QCOMPARE(told, QList<QByteArray>());
            QCOMPARE(wordsOf(oldestFirst(journalPath())),
                     (QStringList{u"HOLD"_s, u"BUY"_s, u"SELL"_s}));
            JournalReader reader(journalPath());
            QCOMPARE(waited(reader.failuresSince(0)).size(), 1);
        }
    }

    void damagedDatabase_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not a database") << QByteArray("this is no database\n").repeated(300);
        QByteArray header("SQLite format 3\0", 16);
        QTest::newRow("a database's header, then garbage")
            << header + QByteArray(4080, '\x5a') + QByteArray(8192, '\xa5');
    }

    // Moved aside under a dated name, bytes unchanged, and a new journal started: capture goes
    // on and the panel says where the old one went.
    void damagedDatabase() {
        QFETCH(QByteArray, bytes);
        QVERIFY(QDir().mkpath(m_dir->path() + u"/sovra"_s));
        {
            QFile file(journalPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const auto source = std::make_shared<FixedPictureSource>(pictures::unique(QSize(64, 48)));
        for (int i = 0; i < 50; ++i)
            m_server->enqueueReply(scripted(u"BUY"_s, 0));
        CaptureSession session(source, backendScreenLister(source));
        storeRegion(session.config());
        Journal journal(journalPath());
        journal.watch(session);
        QVERIFY(runUntilAnswered(session, 3));
        settle(journal);

        QVERIFY2(journal.problem().contains(u"was kept as journal.sqlite.damaged-"_s),
                 qPrintable(journal.problem()));
        const QStringList aside = QDir(m_dir->path() + u"/sovra"_s)
                                      .entryList({u"journal.sqlite.damaged-*"_s}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression(u"^journal\\.sqlite\\.damaged-\\d{8}-\\d{6}$"_s)
                    .match(aside.first())
                    .hasMatch());
        QFile kept(m_dir->path() + u"/sovra/"_s + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        QCOMPARE(wordsOf(oldestFirst(journalPath())).value(0), u"BUY"_s);
    }

    // A writer killed in the middle of its writes leaves a database that opens, whole, with every
    // row it had reported committed.
    void killedWriterKeepsEveryCommittedRow() {
        QProcess writer;
        writer.start(QStringLiteral(SOVRA_JOURNAL_WRITER_PROGRAM),
                     {journalPath(), QString::number(kWriterStartMs)});
        QVERIFY(writer.waitForStarted());
        int committed = 0;
        QByteArray out;
        while (committed < 200 && writer.waitForReadyRead(kWaitMs)) {
            out += writer.readAllStandardOutput();
            const QList<QByteArray> lines = out.split('\n');
            for (qsizetype i = lines.size() - 2; i >= 0; --i) {
                if (!lines[i].isEmpty()) {
                    committed = lines[i].toInt();
                    break;
                }
            }
        }
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(kWaitMs));
        QVERIFY2(committed >= 200, out.right(200).constData());
        out += writer.readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        committed = lines.last().toInt();

        JournalReader reader(journalPath());
        QList<ChangeRow> rows = waited(reader.changesBefore(0, 100000));
        std::reverse(rows.begin(), rows.end());
        QVERIFY2(rows.size() >= committed || reader.error().isEmpty(), qPrintable(reader.error()));
        QVERIFY2(rows.size() >= committed,
                 qPrintable(u"%1 of %2"_s.arg(rows.size()).arg(committed)));
        for (int i = 0; i < committed; ++i)
            QCOMPARE(rows[i].utcMs, kWriterStartMs + i + 1);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"check"_s);
            db.setDatabaseName(journalPath());
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(u"PRAGMA integrity_check"_s) && query.next());
            QCOMPARE(query.value(0).toString(), u"ok"_s);
        }
        QSqlDatabase::removeDatabase(u"check"_s);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestJournal)
#include "test_journal.moc"
