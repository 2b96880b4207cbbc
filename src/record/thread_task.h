#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <memory>

// Runs work() on pool and returns its result as a future. Unlike QtConcurrent::run, a thread that
// waits for the future (waitForFinished(), result()) never runs the work itself when the pool has
// not started it yet: a database connection must only ever be used on its own thread.
template <typename T, typename Work> QFuture<T> runOnThread(QThreadPool& pool, Work work) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<T>) {
            work();
        } else {
            promise->addResult(work());
        }
        promise->finish();
    });
    return future;
}
