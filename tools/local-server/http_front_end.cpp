#include "http_front_end.h"

#include "request_log.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    using Method = QHttpServerRequest::Method;
    switch (method) {
    case Method::Get:
        return "GET";
    case Method::Put:
        return "PUT";
    case Method::Delete:
        return "DELETE";
    case Method::Post:
        return "POST";
    case Method::Head:
        return "HEAD";
    case Method::Options:
        return "OPTIONS";
    case Method::Patch:
        return "PATCH";
    case Method::Connect:
        return "CONNECT";
    case Method::Trace:
        return "TRACE";
    default:
        // Qt does not keep the text of a method it does not know.
        return "UNKNOWN";
    }
}

ReceivedRequest toReceived(const QHttpServerRequest& request) {
    ReceivedRequest received;
    received.method = methodName(request.method());
    received.path = request.url().path(QUrl::FullyEncoded).toUtf8();
    // Qt 6.4 keeps header fields as they arrived: in order, names as sent, repeats included.
    received.headers = request.headers();
    received.body = request.body();
    return received;
}

void writeAnswer(QHttpServerResponder& responder, const HttpAnswer& answer) {
    using StatusCode = QHttpServerResponder::StatusCode;
    int status = answer.status;
    if (status < 100 || status > 999) {
        qWarning("status %d cannot be sent; answering 500 instead", status);
        status = 500;
    }
    // Qt knows the reason phrase of its own codes only (and throws for others), so any other code
    // gets a status line without one, which HTTP allows.
    if (QMetaEnum::fromType<StatusCode>().valueToKey(status))
        responder.writeStatusLine(static_cast<StatusCode>(status));
    else
        responder.socket()->write("HTTP/1.1 " + QByteArray::number(status) + " \r\n");
    if (!answer.contentType.isEmpty())
        responder.writeHeader("Content-Type", answer.contentType);
    for (const auto& [name, value] : answer.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    responder.writeBody(answer.body);
}

// Breaks the exchange the way the fault says, writing straight to the connection.
void writeFault(QTcpSocket& socket, const HttpAnswer& answer) {
    const QByteArray statusLine = "HTTP/1.1 " + QByteArray::number(answer.status) + " \r\n";
    switch (answer.fault) {
    case AnswerFault::None:
        return;
    case AnswerFault::Close:
        socket.disconnectFromHost();
        return;
    case AnswerFault::Reset: {
        // A zero linger time turns the close into a reset.
        const linger abortive{1, 0};
        ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                     sizeof abortive);
        socket.abort();
        return;
    }
    case AnswerFault::Truncate:
        socket.write(statusLine + "Content-Length: " + QByteArray::number(answer.body.size() + 2) +
                     "\r\n\r\n" + answer.body.left(answer.body.size() / 2));
        socket.disconnectFromHost();
        return;
    case AnswerFault::BadChunks:
        socket.write(statusLine + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + answer.body +
                     "\r\n");
        socket.disconnectFromHost();
        return;
    case AnswerFault::HugeLength:
        socket.write(statusLine + "Content-Length: 10000000000\r\n\r\n" + answer.body.left(16));
        return;
    }
}

} // namespace

struct HttpFrontEnd::Pending {
    QHttpServerResponder responder;
    // Qt deletes the socket of a connection the client closed; the responder would not notice.
    QPointer<QTcpSocket> socket;
    HttpAnswer answer;
    QByteArray method;
    QByteArray path;
    qsizetype bodySize = 0;
};

HttpFrontEnd::HttpFrontEnd(Handler handler, bool logRequests, Delivered delivered)
    : m_handler(std::move(handler)), m_logRequests(logRequests), m_delivered(std::move(delivered)) {
}

HttpFrontEnd::~HttpFrontEnd() {
    // Before the base class deletes the sockets the responders point to.
    m_pending.clear();
}

bool HttpFrontEnd::listenOnLoopback(quint16 port) {
    if (!servers().isEmpty())
        return false;
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        delete server;
        return false;
    }
    // Counted before the HTTP side takes each: connect() order runs this first.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] { ++m_connections; });
    bind(server);
    return true;
}

quint16 HttpFrontEnd::port() const {
    const QList<QTcpServer*> listening = servers();
    return listening.isEmpty() ? 0 : listening.first()->serverPort();
}

bool HttpFrontEnd::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const ReceivedRequest received = toReceived(request);
    HttpAnswer answer = m_handler(received);
    auto pending = std::unique_ptr<Pending>(new Pending{makeResponder(request, socket), socket,
                                                        std::move(answer), received.method,
                                                        received.path, received.body.size()});
    // A fault waits for the next turn of the event loop: Qt still uses the socket after this call.
    if (pending->answer.delay <= std::chrono::milliseconds::zero() &&
        pending->answer.fault == AnswerFault::None) {
        deliver(*pending);
        return true;
    }
    const quint64 id = m_nextPendingId++;
    const auto delay = pending->answer.delay;
    m_pending.emplace(id, std::move(pending));
    QTimer::singleShot(delay, this, [this, id] {
        const auto found = m_pending.find(id);
        if (found == m_pending.end())
            return;
        deliver(*found->second);
        m_pending.erase(found);
    });
    return true;
}

void HttpFrontEnd::missingHandler(const QHttpServerRequest&, QTcpSocket*) {
    // handleRequest() takes every request. Qt 6.4 calls this only after it, for a WebSocket
    // upgrade nobody accepts, and then closes the connection: the request has had its answer.
}

void HttpFrontEnd::deliver(Pending& pending) {
    const bool connected =
        pending.socket && pending.socket->state() == QAbstractSocket::ConnectedState;
    const bool faulty = pending.answer.fault != AnswerFault::None;
    if (connected && faulty)
        writeFault(*pending.socket, pending.answer);
    else if (connected)
        writeAnswer(pending.responder, pending.answer);
    if (m_delivered)
        m_delivered(pending.path, pending.answer, connected && !faulty);
    if (m_logRequests) {
        QByteArray line = requestLogLine(QDateTime::currentDateTime(), pending.method, pending.path,
                                         pending.answer.status, pending.bodySize);
        if (!connected)
            line += " (client gone before the answer)";
        else if (faulty)
            line += " (broken on purpose)";
        printLine(line);
    }
}
