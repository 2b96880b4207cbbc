/*
 * Keeps an in-memory secret in step with the credential store through a few state flags on the
 * owning thread. setValue() changes the guarded value and hands the write to that thread; load()
 * either adopts a plain copy, which takes the same write path, or reads the store, probing to tell
 * a locked entry from a missing one. A read and a write may overlap and share one answer timer,
 * which startJob() starts and jobEnded() restarts or stops. The finish handlers clear their
 * running flag first, because the timer, the next write and settled() depend on it.
 */
#include "settings/secret_store.h"

#include "settings/keychain_jobs.h"
#include "settings/preference_read.h"
#include "settings/secret_service_probe.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <qt6keychain/keychain.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString describe(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return u"the system credential store refused access (%1)"_s.arg(job.errorString());
    default:
        return u"the system credential store is not available (%1)"_s.arg(job.errorString());
    }
}

} // namespace

QString SecretStore::programService() {
    return u"sovra-capture"_s;
}

SecretStore& SecretStore::shared() {
    // Owned by qApp, so it is destroyed with the application; the first call must come from the
    // application's thread while the application exists.
    static SecretStore* store = new SecretStore(programService(), u"api_key"_s, qApp);
    return *store;
}

SecretStore::SecretStore(const QString& service, const QString& key, QObject* parent)
    : QObject(parent), m_service(service), m_key(key) {
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(kAnswerTimeoutMs);
    connect(&m_answerTimer, &QTimer::timeout, this, &SecretStore::onAnswerTimeout);
}

SecretStore::~SecretStore() = default;

bool SecretStore::isLoaded() const {
    return m_loaded;
}

bool SecretStore::isBusy() const {
    return !m_overdue && (m_reading || m_writing || m_pendingWrite.has_value());
}

QString SecretStore::value() const {
    QReadLocker lock(&m_lock);
    return m_value;
}

void SecretStore::setValue(const QString& value) {
    {
        QWriteLocker lock(&m_lock);
        m_value = value;
        ++m_generation;
    }
    // The lock is released by now: on the owning thread this runs at once, and a valueChanged()
    // handler that calls value() must be able to take it. From other threads the call is queued.
    QMetaObject::invokeMethod(this, [this, value] {
        m_pendingWrite = value;
        Q_EMIT valueChanged();
        startNextWrite();
    });
}

void SecretStore::load() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (m_reading || m_loaded)
        return;

    // A copy left in the plain preferences by an earlier version is the key; it moves to the
    // credential store and leaves the plain file only when that write has succeeded.
    const QVariant plain = readPreference(m_key);
    // An empty setting or one of another type is not taken as a key; the credential store is read
    // instead.
    if (plain.typeId() == QMetaType::QString && !plain.toString().isEmpty()) {
        // Set first, because setValue() emits valueChanged() directly on this thread and its
        // handlers should already see the store as loaded.
        m_loaded = true;
        setValue(plain.toString());
        Q_EMIT loaded();
        return;
    }

    quint64 generation;
    {
        QReadLocker lock(&m_lock);
        // Lets a newer value win: if the read starts at generation 0 and setValue() makes it 1,
        // finishRead() drops the stored text.
        generation = m_generation;
    }
    m_reading = true;
    QKeychain::Job* job = makeKeychainRead(m_service, m_key);
    connect(job, &QKeychain::Job::finished, this,
            [this, generation](QKeychain::Job* finished) { onReadFinished(finished, generation); });
    startJob(job);
}

// Jobs have no parent and delete themselves when they end: the backend calls back into a job
// until then, even after this store is gone.
void SecretStore::startJob(QKeychain::Job* job) {
    job->setAutoDelete(true);
    // A timer already running is left alone, so a write begun 4 s into a read does not extend the
    // read's 10 s. Once overdue, timing resumes only after no job is running.
    if (!m_answerTimer.isActive() && !m_overdue)
        m_answerTimer.start();
    job->start();
}

void SecretStore::jobEnded() {
    if (!m_reading && !m_writing) {
        m_answerTimer.stop();
        m_overdue = false;
    } else if (!m_overdue) {
        m_answerTimer.start(); // the job still running gets its own time
    }
}

void SecretStore::onAnswerTimeout() {
    if (!m_reading && !m_writing)
        return;
    // Set before the signals, so that their handlers already find isBusy() false.
    m_overdue = true;
    setWarning(m_reading ? u"API key is not available: the system credential store did not answer"_s
                         : u"API key is not saved: the system credential store did not answer"_s);
    // Either this timeout or the end of the read gets here first; the exchange keeps loaded() from
    // being emitted twice.
    if (!std::exchange(m_loaded, true))
        Q_EMIT loaded();
    Q_EMIT settled();
}

void SecretStore::onReadFinished(QKeychain::Job* job, quint64 generation) {
    const QKeychain::Error error = job->error();
    // m_reading stays true during the probe, so the store still counts the read as running and the
    // answer timer covers it.
    if (error == QKeychain::EntryNotFound) {
        // A locked keyring reads as if it held nothing: ask before taking the key as absent.
        probeSecretItem(m_service, m_key, this, kAnswerTimeoutMs,
                        [this, generation](SecretItemState state) {
                            finishRead(generation,
                                       state == SecretItemState::Locked ? ReadOutcome::Locked
                                                                        : ReadOutcome::Absent,
                                       QString(), QString());
                        });
        return;
    }
    if (error == QKeychain::NoError) {
        const QString stored = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
        finishRead(generation, ReadOutcome::Found, stored, QString());
    } else {
        finishRead(generation, ReadOutcome::Failed, QString(), describe(*job));
    }
}

void SecretStore::finishRead(quint64 generation, ReadOutcome outcome, const QString& stored,
                             const QString& problem) {
    m_reading = false;
    bool changed = false;
    if (outcome == ReadOutcome::Found) {
        QWriteLocker lock(&m_lock);
        // A value set while the read was running is newer than what the store held.
        if (generation == m_generation) {
            // Noted under the lock but signalled after it is released, and only if the text
            // differs.
            changed = stored != m_value;
            m_value = stored;
        }
    }
    switch (outcome) {
    case ReadOutcome::Found:
    case ReadOutcome::Absent:
        setWarning(QString());
        break;
    case ReadOutcome::Locked:
        setWarning(u"API key is not available: the system credential store is locked"_s);
        break;
    case ReadOutcome::Failed:
        setWarning(u"API key is not saved: %1"_s.arg(problem));
        break;
    }
    jobEnded();
    if (changed)
        Q_EMIT valueChanged();
    if (!std::exchange(m_loaded, true))
        Q_EMIT loaded();
    if (!isBusy())
        Q_EMIT settled();
}

void SecretStore::startNextWrite() {
    // One write runs at a time. If "b" and then "c" are set while "a" is being written, "c"
    // replaces "b" in m_pendingWrite and only "c" follows.
    if (m_writing || !m_pendingWrite)
        return;
    const QString value = *std::exchange(m_pendingWrite, std::nullopt);
    m_writing = true;
    QKeychain::Job* job = makeKeychainWrite(m_service, m_key, value);
    connect(job, &QKeychain::Job::finished, this, &SecretStore::onWriteFinished);
    startJob(job);
}

void SecretStore::onWriteFinished(QKeychain::Job* job) {
    m_writing = false;
    if (keychainWriteDone(*job)) {
        setWarning(QString());
        removePlainCopy();
    } else {
        setWarning(u"API key is not saved: %1"_s.arg(describe(*job)));
    }
    jobEnded();
    // Comes after jobEnded(), which has stopped the timer and cleared m_overdue if nothing else
    // runs, so the next write gets its full time.
    startNextWrite();
    if (!isBusy())
        Q_EMIT settled();
}

void SecretStore::removePlainCopy() {
    QSettings settings;
    // Also reached after a removal: a plain copy left behind would bring a cleared secret back at
    // the next load().
    if (settings.contains(m_key)) {
        settings.remove(m_key);
        settings.sync();
    }
}

void SecretStore::setWarning(const QString& warning) {
    if (warning == m_warning)
        return;
    m_warning = warning;
    Q_EMIT warningChanged();
}
