#include "settings/secret_store.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <qt6keychain/keychain.h>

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

SecretStore& SecretStore::shared() {
    static SecretStore* store = new SecretStore(u"sovra-capture"_s, u"api_key"_s, qApp);
    return *store;
}

SecretStore::SecretStore(const QString& service, const QString& key, QObject* parent)
    : QObject(parent), m_service(service), m_key(key) {}

SecretStore::~SecretStore() = default;

bool SecretStore::isLoaded() const {
    return m_loaded;
}

bool SecretStore::isBusy() const {
    return m_reading || m_writing || m_pendingWrite.has_value();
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
    const QVariant plain = QSettings().value(m_key);
    if (plain.typeId() == QMetaType::QString && !plain.toString().isEmpty()) {
        m_loaded = true;
        setValue(plain.toString());
        Q_EMIT loaded();
        return;
    }

    quint64 generation;
    {
        QReadLocker lock(&m_lock);
        generation = m_generation;
    }
    m_reading = true;
    auto* job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setKey(m_key);
    job->setAutoDelete(true);
    connect(job, &QKeychain::Job::finished, this,
            [this, generation](QKeychain::Job* finished) { onReadFinished(finished, generation); });
    job->start();
}

void SecretStore::onReadFinished(QKeychain::Job* job, quint64 generation) {
    m_reading = false;
    m_loaded = true;
    bool changed = false;
    {
        QWriteLocker lock(&m_lock);
        // A value set while the read was running is newer than what the store held.
        if (generation == m_generation && job->error() == QKeychain::NoError) {
            const QString stored = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
            changed = stored != m_value;
            m_value = stored;
        }
    }
    if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        setWarning(QString());
    else
        setWarning(u"API key is not saved: %1"_s.arg(describe(*job)));
    if (changed)
        Q_EMIT valueChanged();
    Q_EMIT loaded();
    if (!isBusy())
        Q_EMIT settled();
}

void SecretStore::startNextWrite() {
    if (m_writing || !m_pendingWrite)
        return;
    const QString value = *std::exchange(m_pendingWrite, std::nullopt);
    m_writing = true;
    QKeychain::Job* job;
    if (value.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(m_service, this);
    } else {
        auto* write = new QKeychain::WritePasswordJob(m_service, this);
        write->setTextData(value);
        job = write;
    }
    job->setKey(m_key);
    job->setAutoDelete(true);
    connect(job, &QKeychain::Job::finished, this, &SecretStore::onWriteFinished);
    job->start();
}

void SecretStore::onWriteFinished(QKeychain::Job* job) {
    m_writing = false;
    const bool ok =
        job->error() == QKeychain::NoError || (job->error() == QKeychain::EntryNotFound &&
                                               qobject_cast<QKeychain::DeletePasswordJob*>(job));
    if (ok) {
        setWarning(QString());
        removePlainCopy();
    } else {
        setWarning(u"API key is not saved: %1"_s.arg(describe(*job)));
    }
    startNextWrite();
    if (!isBusy())
        Q_EMIT settled();
}

void SecretStore::removePlainCopy() {
    QSettings settings;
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
