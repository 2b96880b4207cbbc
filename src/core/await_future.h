#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent>
#include <coroutine>
#include <utility>

// co_await awaitFuture(future): resumes the coroutine on the awaiting thread once the future has
// finished, and only once: QCoro 0.8's own QFuture awaiter resumes on every "finished" its watcher
// reports, and a coroutine resumed twice runs its end twice.
template <typename T> class FutureAwaiter {
public:
    explicit FutureAwaiter(QFuture<T> future) : m_future(std::move(future)) {}

    bool await_ready() const { return m_future.isFinished(); }

    void await_suspend(std::coroutine_handle<> waiting) {
        auto* watcher = new QFutureWatcher<T>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, waiting] {
            watcher->disconnect(); // any later "finished" finds nobody to resume
            watcher->deleteLater();
            waiting.resume();
        });
        watcher->setFuture(m_future);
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
