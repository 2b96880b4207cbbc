// The way out of the worker threads (core/worker_threads.h): the order the program's own threads
// finish in, work one pool hands to another, a pool that will not finish, and a program that
// returns from main with work left, which the end of its application still waits for.
#include "capture/screen_thread.h"
#include "core/single_thread_pool.h"
#include "core/worker_threads.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "terminals/signal_destinations.h"

#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <atomic>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

// The names of the pools added by this suite, in the order of the way out.
QStringList suitePools() {
    return workerThreadNames().filter(QRegularExpression(u"^test "_s));
}

} // namespace

class TestWorkerThreads : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The grabs first, then the signal files, the journal's writer and readers, the settings last.
    void theProgramsThreadsFinishInTheirOrder() {
        screenThread();
        SignalDestinations::finishWrites(kWaitMs);
        Journal::finishWrites(kWaitMs);
        {
            JournalReader reader(QDir::homePath() + u"/journal.sqlite"_s); // its closing makes
        }                                                                  // the readers' thread
        Config::waitForSavedSettings();
        QCOMPARE(finishWorkerThreads(QDeadlineTimer(kWaitMs)), QStringList());
        const QStringList program{u"screen source"_s, u"signal writer"_s, u"journal writer"_s,
                                  u"journal reader"_s, u"settings writer"_s};
        QStringList inOrder = workerThreadNames();
        inOrder.removeIf([&](const QString& name) { return !program.contains(name); });
        QCOMPARE(inOrder, program);
    }

    // Lowest rank first whatever the order they came in; one rank in the order they came.
    void ranksOrderTheWayOut() {
        makeSingleThreadPool(u"test late"_s, 1001);
        makeSingleThreadPool(u"test early"_s, 1000);
        makeSingleThreadPool(u"test late, second"_s, 1001);
        QCOMPARE(suitePools(),
                 (QStringList{u"test early"_s, u"test late"_s, u"test late, second"_s}));
    }

    // Work handed on to pools of a higher rank while the way out goes is done before it ends.
    void workHandedOnIsFinished() {
        QThreadPool* first = makeSingleThreadPool(u"test hands on"_s, 2000);
        QThreadPool* second = makeSingleThreadPool(u"test handed to"_s, 2001);
        QThreadPool* third = makeSingleThreadPool(u"test handed to last"_s, 2002);
        constexpr int kItems = 100;
        auto done = std::make_shared<std::atomic<int>>(0); // outlives a way out that fails
        for (int i = 0; i < kItems; ++i) {
            first->start([=] {
                ++*done;
                second->start([=] {
                    ++*done;
                    third->start([=] { ++*done; });
                });
            });
        }
        QCOMPARE(finishWorkerThreads(QDeadlineTimer(kWaitMs)), QStringList());
        QCOMPARE(done->load(), 3 * kItems);
    }

    // One that will not finish is named when the time is up; the others have done their work,
    // and once it lets go the next way out finds nothing busy.
    void aPoolThatWillNotFinishIsNamed() {
        QThreadPool* stuck = makeSingleThreadPool(u"test stuck"_s, 3000);
        QThreadPool* after = makeSingleThreadPool(u"test after the stuck one"_s, 3001);
        QSemaphore letGo;
        std::atomic<bool> written = false;
        stuck->start([&letGo] { letGo.acquire(); });
        after->start([&written] { written = true; });
        QCOMPARE(finishWorkerThreads(QDeadlineTimer(2000)), QStringList{u"test stuck"_s});
        QVERIFY(written);
        letGo.release();
        QCOMPARE(finishWorkerThreads(QDeadlineTimer(kWaitMs)), QStringList());
    }

    // A process that ends without finishing its worker threads itself (most suites) has them
    // finished when its application goes, before the exit handlers.
    void workLeftWhenMainReturnsIsFinished() {
        QTemporaryDir dir(QDir::homePath() + u"/unfinished-XXXXXX"_s);
        const QString file = dir.filePath(u"done"_s);
        QProcess program;
        program.start(QStringLiteral(SOVRA_UNFINISHED_WORK_PROGRAM), {file});
        QVERIFY(program.waitForFinished(kWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile done(file);
        QVERIFY(done.open(QIODevice::ReadOnly));
        QCOMPARE(done.readAll(), QByteArray("done"));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWorkerThreads)

#include "test_worker_threads.moc"
