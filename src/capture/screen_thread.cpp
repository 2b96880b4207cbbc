#include "capture/screen_thread.h"

#include "core/single_thread_pool.h"

#include <QString>

QThreadPool& screenThread() {
    // Sources outlive windows; a backend may keep state bound to its thread. First on the way out:
    // a grab still under way is of no use once the run is over, and the writers come after it.
    static QThreadPool* const pool =
        makeSingleThreadPool(QStringLiteral("screen source"), kScreenThreadRank, true);
    return *pool;
}
