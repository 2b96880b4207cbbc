#pragma once

#include "http_answer.h"
#include "local_analysis_server.h"

#include <QAbstractHttpServer>
#include <functional>
#include <map>
#include <memory>

// The HTTP side of the local server: listens on 127.0.0.1, turns every complete request into a
// ReceivedRequest, asks the handler for the answer and sends it once its delay has passed. A
// delayed answer holds only its own connection; other connections are served meanwhile.
class HttpFrontEnd : public QAbstractHttpServer {
public:
    using Handler = std::function<HttpAnswer(const ReceivedRequest&)>;
    // Told after each answer went out (complete: all of it, on a connection still open) or was
    // broken on purpose or found its client gone.
    using Delivered =
        std::function<void(const QByteArray& path, const HttpAnswer& answer, bool complete)>;

    HttpFrontEnd(Handler handler, bool logRequests, Delivered delivered = {});
    ~HttpFrontEnd() override;

    bool listenOnLoopback(quint16 port);
    quint16 port() const;
    // TCP connections accepted so far.
    qint64 connections() const { return m_connections; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Pending;
    void deliver(Pending& pending);

    Handler m_handler;
    bool m_logRequests;
    Delivered m_delivered;
    quint64 m_nextPendingId = 0;
    qint64 m_connections = 0;
    std::map<quint64, std::unique_ptr<Pending>> m_pending;
};
