/*
 * A lock file decides which process is the first copy, and a local socket beside it carries the
 * request that a later one sends. claim() tries the lock: the winner listens on the socket and
 * answers through onConnection(), the loser goes to handOver(), which sends one line and waits for
 * the matching answer. Both ends compare against the same two constants, so these must change
 * together. Failures on either path go through refuse(), which keeps the sentence for message().
 */
#include "app/single_instance.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShowAnswer = "shown\n";
// How long a second start keeps trying to reach the first, which may itself be starting up.
constexpr int kHandOverMs = 3000;

} // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // Members are destroyed before QObject deletes its children, so without this close the lock
    // would go first and the server could still be holding the socket path when a new copy takes
    // over.
    if (m_server)
        m_server->close(); // removes the socket file before the lock goes
}

QString SingleInstance::runtimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                             : runtime;
}

QString SingleInstance::lockPath() const {
    return m_folder + u"/sovra-capture.lock"_s;
}

QString SingleInstance::socketPath() const {
    return m_folder + u"/sovra-capture.socket"_s;
}

SingleInstance::Outcome SingleInstance::claim() {
    const QFileInfo folder(m_folder);
    if (m_folder.isEmpty() || !folder.isDir())
        return refuse(u"The runtime folder \"%1\" (XDG_RUNTIME_DIR) is not a folder, so the "
                      u"program cannot make sure it runs only once; not starting."_s.arg(m_folder));

    // The lock is a member because it must stay held for as long as this object lives; QLockFile
    // unlocks when it is destroyed.
    m_lock = std::make_unique<QLockFile>(lockPath());
    m_lock->setStaleLockTime(0); // only a dead holder makes a lock stale, never its age
    if (m_lock->tryLock(0)) {
        // Only the lock holder may do this: with the lock taken, a socket file at this path cannot
        // belong to a running copy, and a leftover one would make listen() fail.
        QLocalServer::removeServer(socketPath()); // left by a copy that crashed
        m_server = new QLocalServer(this);
        // Must be set before listen(), which creates the socket with these access rights.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server->listen(socketPath()))
            return refuse(u"Cannot listen on %1 (%2); not starting."_s.arg(
                socketPath(), m_server->errorString()));
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
        return Outcome::First;
    }
    switch (m_lock->error()) {
    case QLockFile::LockFailedError:
        return handOver();
    case QLockFile::PermissionError:
        return refuse(u"Cannot create the lock file %1: the runtime folder is not writable; "
                      u"not starting."_s.arg(lockPath()));
    default:
        return refuse(u"Cannot use the lock file %1; not starting."_s.arg(lockPath()));
    }
}

SingleInstance::Outcome SingleInstance::handOver() {
    qint64 pid = 0;
    QString host, application;
    m_lock->getLockInfo(&pid, &host, &application);
    // The first copy may have its lock but not its socket yet: try again for a while.
    const QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(kShowRequest);
            socket.waitForBytesWritten(500);
            // Reads may arrive in pieces, so this collects until the whole answer is there, the
            // wait fails or the time runs out. The lower bound of 1 ms keeps the timeout from
            // being negative, which Qt takes as no limit.
            while (socket.bytesAvailable() < kShowAnswer.size() &&
                   socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                ;
            if (socket.readAll().startsWith(kShowAnswer)) {
                m_message = u"SOVRA Capture is already running (process %1); asked it to show "
                            u"itself."_s.arg(pid);
                return Outcome::HandedOver;
            }
        }
        QThread::msleep(100);
    }
    return refuse(u"Another SOVRA Capture (process %1) holds %2 but does not answer on %3; not "
                  u"starting a second one."_s.arg(pid)
                      .arg(lockPath(), socketPath()));
}

SingleInstance::Outcome SingleInstance::refuse(const QString& message) {
    m_message = message;
    return Outcome::Refused;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A request may arrive in parts; until its newline is there nothing is consumed, and
            // the next readyRead looks again.
            if (!socket->canReadLine())
                return;
            const QByteArray request = socket->readLine(64);
            if (request != kShowRequest) {
                socket->disconnectFromServer();
                return;
            }
            socket->write(kShowAnswer);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT asked();
        });
    }
}
