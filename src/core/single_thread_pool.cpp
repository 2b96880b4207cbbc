#include "core/single_thread_pool.h"

#include "core/worker_threads.h"

#include <QString>
#include <QThreadPool>

QThreadPool* makeSingleThreadPool(const QString& name, int rank, bool keepsThread) {
    auto* pool = new QThreadPool; // never deleted: work may still be queued at exit
    pool->setMaxThreadCount(1);
    if (keepsThread)
        pool->setExpiryTimeout(-1);
    pool->setObjectName(name);
    addWorkerThread(*pool, rank);
    return pool;
}
