/*
 * Builds the QtKeychain jobs that read, write or remove one entry, and judges how a write ended;
 * callers connect to a job before starting it.
 */
#include "settings/keychain_jobs.h"

#include <qt6keychain/keychain.h>

QKeychain::Job* makeKeychainRead(const QString& service, const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    return job;
}

QKeychain::Job* makeKeychainWrite(const QString& service, const QString& key,
                                  const QString& value) {
    QKeychain::Job* job;
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(service);
    } else {
        auto* write = new QKeychain::WritePasswordJob(service);
        write->setTextData(value);
        job = write;
    }
    job->setKey(key);
    return job;
}

bool keychainWriteDone(const QKeychain::Job& job) {
    // EntryNotFound passes only for a delete job; from a read or write job it stays a failure.
    return job.error() == QKeychain::NoError ||
           (job.error() == QKeychain::EntryNotFound &&
            qobject_cast<const QKeychain::DeletePasswordJob*>(&job));
}
