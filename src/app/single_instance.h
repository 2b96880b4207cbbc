#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;

// Keeps the program to one copy per user session. The first copy holds a lock file in the
// session's runtime folder and listens on a local socket beside it; a later start finds the lock
// held, asks the first copy through the socket to show itself and leaves. A lock left by a copy
// that crashed is taken over. Whatever keeps the guard from working (a runtime folder that is no
// folder or not writable, a lock whose holder does not answer) is a clear refusal, never a
// second copy.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        First,      // this copy runs; asked() tells of later starts
        HandedOver, // another copy runs and was asked to show itself
        Refused,    // the guard cannot work here; message() says why
    };

    // folder: where the lock and socket live; runtimeFolder() in the program.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The session's runtime folder: XDG_RUNTIME_DIR when set, else Qt's fallback for it.
    static QString runtimeFolder();

    // Decides, waiting at most a few seconds for an answer. Call once, before the event loop
    // runs.
    Outcome claim();
    // The sentence for the console after HandedOver or Refused.
    QString message() const { return m_message; }

    QString lockPath() const;
    QString socketPath() const;

Q_SIGNALS:
    // Another start asked this copy to show itself.
    void asked();

private:
    Outcome handOver();
    Outcome refuse(const QString& message);
    void onConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QString m_message;
};
