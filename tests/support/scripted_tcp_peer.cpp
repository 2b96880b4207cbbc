/*
 * Plays queued scripts to a client over raw TCP or TLS. accept() gives each socket a Connection;
 * onReadable() gathers its bytes, cuts off whole requests and records them; startNextScript()
 * pairs a waiting request with the oldest script; runSteps() plays that script until it ends or
 * has to wait. Timers, release() and bytesWritten carry waiting scripts on. A connection runs one
 * script at a time, and requests that arrive meanwhile are counted for later. The state is shared
 * without locks, so calls belong on the peer's own thread.
 */
#include "support/scripted_tcp_peer.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

// A stream step gives up after this much, so a client that never stops reading cannot keep a
// suite busy for ever.
constexpr qint64 kStreamLimit = 256 * 1024 * 1024;
// Bytes a stream step lets pile up unsent before it waits for the socket to drain.
constexpr qint64 kStreamBacklog = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Content-Length of a request head; requests without one have no body.
qsizetype contentLength(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

QByteArray RawRequest::requestLine() const {
    return head.left(head.indexOf("\r\n"));
}

QList<QByteArray> RawRequest::headerLines() const {
    QList<QByteArray> lines = head.split('\n');
    lines.removeFirst();
    // The last line has no '\r', because the head stops before the "\r\n\r\n" that ends it.
    for (QByteArray& line : lines)
        line.chop(line.endsWith('\r') ? 1 : 0);
    return lines;
}

QList<QByteArray> RawRequest::headerValues(const QByteArray& name) const {
    QList<QByteArray> values;
    for (const QByteArray& line : headerLines()) {
        // The value keeps its leading space: "Accept: a" gives " a".
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            values.append(line.mid(colon + 1));
    }
    return values;
}

ScriptedTcpPeer::Script& ScriptedTcpPeer::Script::send(const QByteArray& bytes) {
    m_steps.append({Kind::Send, bytes, {}});
    return *this;
}

ScriptedTcpPeer::Script& ScriptedTcpPeer::Script::delay(std::chrono::milliseconds duration) {
    m_steps.append({Kind::Delay, {}, duration});
    return *this;
}

ScriptedTcpPeer::Script& ScriptedTcpPeer::Script::hold() {
    m_steps.append({Kind::Hold, {}, {}});
    return *this;
}

ScriptedTcpPeer::Script& ScriptedTcpPeer::Script::stream(const QByteArray& chunk) {
    m_steps.append({Kind::Stream, chunk, {}});
    return *this;
}

ScriptedTcpPeer::Script& ScriptedTcpPeer::Script::close() {
    m_steps.append({Kind::Close, {}, {}});
    return *this;
}

ScriptedTcpPeer::Script& ScriptedTcpPeer::Script::reset() {
    m_steps.append({Kind::Reset, {}, {}});
    return *this;
}

ScriptedTcpPeer::Script ScriptedTcpPeer::reply(int status, const QByteArray& body,
                                               const QByteArray& extraHeaders) {
    // extraHeaders goes in as it is, right before Content-Length, so each line in it must end with
    // its own CRLF.
    return Script().send("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                         "\r\n" + extraHeaders +
                         "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

// Hands out TLS sockets when a certificate is set; QSslServer only arrived after Qt 6.4.
class ScriptedTcpPeer::Server : public QTcpServer {
public:
    QSslCertificate certificate;
    QSslKey key;

protected:
    void incomingConnection(qintptr descriptor) override {
        if (certificate.isNull()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        // As a child of the server it is destroyed with it, which the peer's destructor relies on.
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
        addPendingConnection(socket);
    }
};

// State of one accepted socket, shared by its signal handlers, delay timers and m_held. It can
// outlive the socket, hence the QPointer that is checked before each step.
struct ScriptedTcpPeer::Connection {
    int index = 0;
    QPointer<QTcpSocket> socket;
    QByteArray unparsed;
    int waitingRequests = 0;   // whole requests that have not had their script yet
    QList<Script::Step> steps; // the running script's steps still to do
    bool running = false;      // a script is under way
    qint64 streamed = 0;
};

ScriptedTcpPeer::ScriptedTcpPeer(QObject* parent)
    : QObject(parent), m_server(std::make_unique<Server>()) {
    connect(m_server.get(), &QTcpServer::newConnection, this, &ScriptedTcpPeer::accept);
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
    // The sockets go first, while everything their signal handlers touch still exists.
    m_server.reset();
}

void ScriptedTcpPeer::useTls(const QSslCertificate& certificate, const QSslKey& key) {
    // Read when a connection comes in and by url(), so sockets already accepted stay as they are.
    m_server->certificate = certificate;
    m_server->key = key;
}

bool ScriptedTcpPeer::listen() {
    return m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedTcpPeer::port() const {
    return m_server->serverPort();
}

QUrl ScriptedTcpPeer::url(const QString& path) const {
    const QString scheme = m_server->certificate.isNull() ? u"http"_s : u"https"_s;
    // path goes in last, so a %20 or %1 in it is not taken for a placeholder.
    return QUrl(u"%1://127.0.0.1:%2%3"_s.arg(scheme).arg(port()).arg(path));
}

void ScriptedTcpPeer::enqueue(const Script& script) {
    m_scripts.push(script);
}

void ScriptedTcpPeer::release() {
    // The list is emptied first because a script may reach another hold() while it runs; that one
    // joins the new list and waits for the next release().
    const QList<std::shared_ptr<Connection>> held = std::exchange(m_held, {});
    for (const std::shared_ptr<Connection>& connection : held)
        runSteps(connection);
}

int ScriptedTcpPeer::openConnectionCount() const {
    return int(std::count_if(m_sockets.begin(), m_sockets.end(), [](const auto& socket) {
        return socket && socket->state() == QAbstractSocket::ConnectedState;
    }));
}

void ScriptedTcpPeer::accept() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->index = m_connectionCount++;
        connection->socket = socket;
        m_sockets.append(socket);
        // The socket's signals keep the connection alive exactly as long as the socket lives.
        std::weak_ptr<Connection> weak = connection;
        connect(socket, &QTcpSocket::readyRead, socket,
                [this, connection] { onReadable(connection); });
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, weak] {
            if (const std::shared_ptr<Connection> alive = weak.lock())
                pump(alive);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Data that arrived before readyRead was connected may raise no further signal, so it is
        // taken here.
        if (socket->bytesAvailable() > 0)
            onReadable(connection);
    }
}

void ScriptedTcpPeer::onReadable(const std::shared_ptr<Connection>& connection) {
    connection->unparsed += connection->socket->readAll();
    for (;;) {
        const qsizetype headEnd = connection->unparsed.indexOf("\r\n\r\n");
        if (headEnd < 0)
            break;
        const QByteArray head = connection->unparsed.left(headEnd);
        const qsizetype length = contentLength(head);
        // The 4 is the length of "\r\n\r\n": with headEnd 40 and a body of 5, 49 bytes must be
        // there. Until then everything stays in unparsed for the next readyRead.
        if (connection->unparsed.size() < headEnd + 4 + length)
            break;
        m_requests.append({connection->index, head, connection->unparsed.mid(headEnd + 4, length)});
        connection->unparsed.remove(0, headEnd + 4 + length);
        ++connection->waitingRequests;
    }
    // While a script runs, new requests only raise waitingRequests; runSteps() comes back for them
    // when the script ends.
    if (!connection->running)
        startNextScript(connection);
}

void ScriptedTcpPeer::startNextScript(const std::shared_ptr<Connection>& connection) {
    if (connection->waitingRequests == 0 || !connection->socket)
        return;
    --connection->waitingRequests;
    if (m_scripts.empty()) {
        connection->socket->disconnectFromHost();
        return;
    }
    // Each queued script is used once; its steps are copied, since runSteps() removes them as it
    // goes.
    connection->steps = m_scripts.front().m_steps;
    m_scripts.pop();
    connection->running = true;
    runSteps(connection);
}

// Plays steps until one has to wait or ends the connection. Those return with running still set,
// so no other script can start in between; after a delay or hold, the same function is called
// again and goes on with the steps that are left.
void ScriptedTcpPeer::runSteps(const std::shared_ptr<Connection>& connection) {
    while (!connection->steps.isEmpty()) {
        QTcpSocket* socket = connection->socket;
        // The client may have gone during a delay or hold; the remaining steps are then dropped.
        if (!socket)
            return;
        const Script::Step step = connection->steps.takeFirst();
        switch (step.kind) {
        case Script::Kind::Send:
            socket->write(step.bytes);
            break;
        case Script::Kind::Delay:
            QTimer::singleShot(step.duration, this, [this, connection] { runSteps(connection); });
            return;
        case Script::Kind::Hold:
            m_held.append(connection);
            return;
        case Script::Kind::Stream:
            connection->steps.prepend(step); // stays current until the client goes away
            pump(connection);
            return;
        case Script::Kind::Close:
            socket->disconnectFromHost();
            return;
        case Script::Kind::Reset: {
            // A zero linger time turns the close into a reset.
            const linger abortive{1, 0};
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &abortive, sizeof abortive);
            // Unlike disconnectFromHost(), this closes at once and drops what is still unsent.
            socket->abort();
            return;
        }
        }
    }
    // An empty script leaves the connection open without a word; the next request that arrives
    // on it gets the next script.
    connection->running = false;
    // A client may have sent its next request before this script was done; it is served now,
    // without a new readyRead.
    startNextScript(connection);
}

void ScriptedTcpPeer::pump(const std::shared_ptr<Connection>& connection) {
    QTcpSocket* socket = connection->socket;
    if (!socket || connection->steps.isEmpty() ||
        connection->steps.first().kind != Script::Kind::Stream)
        return;
    const QByteArray& chunk = connection->steps.first().bytes;
    // Tops up the backlog; bytesWritten calls again as it drains. With 1,000-byte chunks an empty
    // backlog takes 66 writes on a plain socket, as 65,000 is still below 65,536. The chunk must
    // not be empty, since its size is what moves both counts towards their bounds.
    while (socket->bytesToWrite() < kStreamBacklog && connection->streamed < kStreamLimit) {
        socket->write(chunk);
        connection->streamed += chunk.size();
    }
    if (connection->streamed >= kStreamLimit)
        socket->disconnectFromHost();
}
