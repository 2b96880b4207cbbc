#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QTimer>
#include <optional>

namespace QKeychain {
class Job;
}

// One secret kept in the OS credential store, with an in-memory view that any thread may read
// without waiting. The view is loaded asynchronously (it reads as empty until then); writes change
// the view at once and reach the credential store in the background, one job at a time, the last
// write winning. A secret never touches the plain preferences: an old copy found there under the
// same key is taken over and removed only once the credential store holds the secret.
//
// A credential store that does not answer (a locked keyring whose unlock prompt nobody answers)
// holds a job for as long as it likes; after kAnswerTimeoutMs the store stops waiting for it: the
// warning says so and the store counts as settled. A late answer is still taken.
//
// Lives on the thread that created it (the GUI thread); load() and the credential jobs run there.
class SecretStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ value NOTIFY valueChanged)
    Q_PROPERTY(QString warning READ warning NOTIFY warningChanged)

public:
    static constexpr int kAnswerTimeoutMs = 10000;

    // The credential-store service under which this program keeps its secrets: "sovra-capture".
    static QString programService();
    // The API key of this program: the program's service, key "api_key".
    static SecretStore& shared();

    SecretStore(const QString& service, const QString& key, QObject* parent = nullptr);
    ~SecretStore() override;

    QString service() const { return m_service; }
    QString key() const { return m_key; }

    // Starts reading the secret (and migrating a plain copy). Call once, on the owning thread.
    void load();
    // The read has ended, or has gone unanswered for kAnswerTimeoutMs.
    bool isLoaded() const;

    // Thread-safe.
    QString value() const;
    // Thread-safe; the credential store is updated from the owning thread.
    void setValue(const QString& value);

    // Empty while the credential store works; otherwise a sentence for the user.
    QString warning() const { return m_warning; }

    // True while a read or write job is running or waiting, until kAnswerTimeoutMs without an
    // answer.
    bool isBusy() const;

Q_SIGNALS:
    void valueChanged();
    void warningChanged();
    void loaded();
    // Every queued write has been tried, or the credential store has stopped answering.
    void settled();

private:
    enum class ReadOutcome { Found, Absent, Locked, Failed };

    void startJob(QKeychain::Job* job);
    void jobEnded();
    void onAnswerTimeout();
    void startNextWrite();
    void onReadFinished(QKeychain::Job* job, quint64 generation);
    void finishRead(quint64 generation, ReadOutcome outcome, const QString& stored,
                    const QString& problem);
    void onWriteFinished(QKeychain::Job* job);
    void setWarning(const QString& warning);
    void removePlainCopy();

    const QString m_service;
    const QString m_key;

    mutable QReadWriteLock m_lock;
    QString m_value;        // guarded by m_lock
    quint64 m_generation{}; // guarded by m_lock; bumped by every setValue()

    // Owning thread only.
    bool m_loaded{};
    bool m_reading{};
    bool m_writing{};
    bool m_overdue{}; // a running job has outlived kAnswerTimeoutMs
    QTimer m_answerTimer;
    std::optional<QString> m_pendingWrite;
    QString m_warning;
};
