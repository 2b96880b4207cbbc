#include "capture/screen_thread.h"

#include "core/single_thread_pool.h"

#include <QString>

QThreadPool& screenThread() {
    // Sources outlive windows; a backend may keep state bound to its thread.
    static QThreadPool* const pool = makeSingleThreadPool(QStringLiteral("screen source"), true);
    return *pool;
}
