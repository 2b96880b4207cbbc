/*
 * Turns asynchronous credential jobs into calls that a worker thread can wait for. load() and
 * save() each hand a job factory to runOnMainThread(), which posts it to the application's thread
 * and blocks on a semaphore until the job's finished handler releases it. Both sides hold the
 * result through a shared pointer, so neither depends on the other's lifetime. forgetChart() posts
 * its job the same way but does not wait.
 */
#include "settings/restore_token_store.h"

#include "settings/keychain_jobs.h"
#include "settings/secret_store.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <memory>
#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace {

// What a credential job left behind for the thread waiting on it; shared, so a job that finishes
// after the wait gave up still has somewhere to write.
struct JobResult {
    QSemaphore finished;
    // Starts as a failure, so a result returned before a job has run gives an empty token in
    // load() and an error text in save().
    QKeychain::Error error = QKeychain::OtherError;
    bool done = false; // a write left the entry as asked
    QString errorText;
    QString text;
};

// Runs makeJob() on the main thread and waits up to timeout for it to finish.
std::shared_ptr<JobResult> runOnMainThread(std::function<QKeychain::Job*()> makeJob,
                                           std::chrono::milliseconds timeout) {
    auto result = std::make_shared<JobResult>();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        result->errorText = u"no application is running"_s;
        return result;
    }
    // Waiting here would block the very event loop that has to start the job and deliver its end.
    if (QThread::currentThread() == app->thread()) {
        result->errorText = u"the credential store cannot be waited for on the main thread"_s;
        return result;
    }
    QMetaObject::invokeMethod(app, [result, makeJob = std::move(makeJob)] {
        QKeychain::Job* job = makeJob();
        job->setAutoDelete(true);
        // Connected before start(), so that a job that ends quickly is not missed.
        QObject::connect(job, &QKeychain::Job::finished, job, [result](QKeychain::Job* finished) {
            result->error = finished->error();
            result->done = keychainWriteDone(*finished);
            result->errorText = finished->errorString();
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished))
                result->text = read->textData();
            // Released last: the waiting thread reads the fields without a lock as soon as it
            // acquires.
            result->finished.release();
        });
        job->start();
    });
    if (!result->finished.tryAcquire(1, int(timeout.count()))) {
        // The posted job may still write to result, so the caller gets an object of its own; 10000
        // ms gives "no answer within 10 s".
        auto late = std::make_shared<JobResult>();
        late->errorText = u"no answer within %1 s"_s.arg(double(timeout.count()) / 1000.0);
        return late;
    }
    return result;
}

} // namespace

RestoreTokenStore::RestoreTokenStore(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

QString RestoreTokenStore::service() {
    return SecretStore::programService(); // beside the API key
}

QString RestoreTokenStore::key(Choice choice, const QString& chart) {
    QString base = u"screencast_restore_token"_s;
    switch (choice) {
    case Choice::Window:
        base = u"screencast_window_restore_token"_s;
        break;
    case Choice::Screen:
        break;
    }
    return chart.isEmpty() ? base : base + u'/' + chart;
}

QString RestoreTokenStore::load(Choice choice, const QString& chart) const {
    const auto result = runOnMainThread(
        [choice, chart] { return makeKeychainRead(service(), key(choice, chart)); }, m_timeout);
    return result->error == QKeychain::NoError ? result->text : QString();
}

std::optional<QString> RestoreTokenStore::save(Choice choice, const QString& token,
                                               const QString& chart) const {
    const auto result = runOnMainThread(
        [choice, token, chart] { return makeKeychainWrite(service(), key(choice, chart), token); },
        m_timeout);
    // Tests done rather than error, because removing an entry that was not there succeeds with
    // EntryNotFound set.
    if (result->done)
        return std::nullopt;
    return result->errorText;
}

void RestoreTokenStore::forgetChart(const QString& chart) {
    QCoreApplication* app = QCoreApplication::instance();
    if (chart.isEmpty() || !app)
        return;
    // Nobody waits: what a failed removal leaves, the portal asks about again.
    QMetaObject::invokeMethod(app, [chart] {
        // The empty value makes this a delete job.
        QKeychain::Job* job = makeKeychainWrite(service(), key(Choice::Window, chart), QString());
        job->setAutoDelete(true);
        job->start();
    });
}
