#include "core/single_thread_pool.h"

#include <QString>
#include <QThreadPool>

QThreadPool* makeSingleThreadPool(const QString& name, bool keepsThread) {
    auto* pool = new QThreadPool; // never deleted: work may still be queued at exit
    pool->setMaxThreadCount(1);
    if (keepsThread)
        pool->setExpiryTimeout(-1);
    pool->setObjectName(name);
    return pool;
}
