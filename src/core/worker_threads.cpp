#include "core/worker_threads.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct WorkerThread {
    QThreadPool* pool;
    int rank;
};

class Registry {
public:
    void add(QThreadPool& pool, int rank) {
        QMutexLocker lock(&m_mutex);
        if (!m_hooked) {
            // Every process, whoever forgets to: the end of the application comes before the exit
            // handlers and after everything the application's owner destroyed first.
            qAddPostRoutine(&finishAtApplicationEnd);
            m_hooked = true;
        }
        const auto after = std::upper_bound(
            m_threads.begin(), m_threads.end(), rank,
            [](int value, const WorkerThread& thread) { return value < thread.rank; });
        m_threads.insert(after, {&pool, rank});
    }

    std::vector<WorkerThread> inOrder() const {
        QMutexLocker lock(&m_mutex);
        return m_threads;
    }

private:
    static void finishAtApplicationEnd() {
        const QStringList busy = finishWorkerThreads(QDeadlineTimer(kLastWaitMs));
        if (busy.isEmpty())
            return;
        std::fflush(stdout);
        std::fprintf(stderr,
                     "FAIL! worker threads still busy %d ms after the application ended: %s\n",
                     kLastWaitMs, qPrintable(busy.join(QStringLiteral(", "))));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE); // the exit handlers would run under them
    }

    mutable QMutex m_mutex;
    std::vector<WorkerThread> m_threads; // lowest rank first
    bool m_hooked = false;
};

Registry& registry() {
    static Registry* const threads = new Registry; // never deleted: pools add themselves to the end
    return *threads;
}

// The pools with work left, lowest rank first; those without have their threads ended.
std::vector<QThreadPool*> busyPools() {
    std::vector<QThreadPool*> busy;
    for (const WorkerThread& thread : registry().inOrder()) {
        if (!thread.pool->waitForDone(0))
            busy.push_back(thread.pool);
    }
    return busy;
}

} // namespace

void addWorkerThread(QThreadPool& pool, int rank) {
    registry().add(pool, rank);
}

QStringList finishWorkerThreads(QDeadlineTimer deadline) {
    // Rounds, since the work of one pool may give a later one work it had done with (or make a
    // new one). The pools run side by side all along: one that will not finish keeps none of the
    // others from theirs.
    std::vector<QThreadPool*> busy = busyPools();
    while (!busy.empty() && !deadline.hasExpired()) {
        for (QThreadPool* pool : busy)
            pool->waitForDone(deadline.isForever() ? -1 : int(deadline.remainingTime()));
        busy = busyPools();
    }
    QStringList names;
    for (const QThreadPool* pool : busy)
        names.append(pool->objectName());
    return names;
}

QStringList workerThreadNames() {
    QStringList names;
    for (const WorkerThread& thread : registry().inOrder())
        names.append(thread.pool->objectName());
    return names;
}
