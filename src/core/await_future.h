#pragma once

#include <QAbstractEventDispatcher>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent>
#include <coroutine>
#include <utility>

// co_await awaitFuture(future): resumes the coroutine on the awaiting thread once the future has
// finished, and only once: QCoro 0.8's own QFuture awaiter resumes on every "finished" its watcher
// reports, and a coroutine resumed twice runs its end twice. The awaiting thread needs an event
// loop; it is woken by one posted event, where a QFutureWatcher would take a QObject of its own
// and post four (started, results, finished, its own deletion).
template <typename T> class FutureAwaiter {
public:
    explicit FutureAwaiter(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        // Every thread with an event loop has an event dispatcher, which lives in that thread:
        // an event posted to it is handled there. Gone with its thread, nobody is resumed.
        const auto resume = [here = QPointer<QObject>(QAbstractEventDispatcher::instance()),
                             waiting] {
            if (here)
                QMetaObject::invokeMethod(
                    here, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        };
        // Run on the thread that finishes the future, whatever its outcome: a result, or an
        // exception or a cancellation, which await_resume then meets.
        m_future.then(QtFuture::Launch::Sync, [resume](const QFuture<T>&) { resume(); })
            .onFailed([resume] { resume(); })
            .onCanceled([resume] { resume(); });
    }

    T await_resume() {
        if constexpr (std::is_void_v<T>)
            m_future.waitForFinished();
        else
            return m_future.result();
    }

private:
    QFuture<T> m_future;
};

template <typename T> FutureAwaiter<T> awaitFuture(QFuture<T> future) {
    return FutureAwaiter<T>(std::move(future));
}

// co_await onWorker(fn, args…): runs fn(args…) on the shared worker pool and resumes with its
// result. The arguments are copied into the task. Pass a function and its arguments rather than a
// capturing lambda: GCC 12 destroys a lambda temporary inside a co_await expression twice.
template <typename Function, typename... Args> auto onWorker(Function&& function, Args&&... args) {
    return awaitFuture(
        QtConcurrent::run(std::forward<Function>(function), std::forward<Args>(args)...));
}

// co_await onPool(pool, fn, args…): as onWorker, on pool's threads.
template <typename Function, typename... Args>
auto onPool(QThreadPool& pool, Function&& function, Args&&... args) {
    return awaitFuture(
        QtConcurrent::run(&pool, std::forward<Function>(function), std::forward<Args>(args)...));
}
