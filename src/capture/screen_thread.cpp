#include "capture/screen_thread.h"

#include <QThreadPool>

QThreadPool& screenThread() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool; // lives as long as the process: sources outlive windows
        threads->setMaxThreadCount(1);
        threads->setExpiryTimeout(-1);
        threads->setObjectName(QStringLiteral("screen source"));
        return threads;
    }();
    return *pool;
}
