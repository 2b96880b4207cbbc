#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QtConcurrent>

// Waits for future while this thread's events keep flowing: work on a worker may need this
// thread meanwhile (the credential store and D-Bus answers are reached through its events).
template <typename T> void waitWithEvents(const QFuture<T>& future) {
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs call on the shared worker pool, as the capture controller does, and returns its result.
template <typename Call> auto callOnWorker(Call call) {
    QFuture future = QtConcurrent::run(std::move(call));
    waitWithEvents(future);
    return future.result();
}
