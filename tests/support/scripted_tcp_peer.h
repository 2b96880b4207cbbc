#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <chrono>
#include <memory>
#include <queue>

class QTcpServer;
class QTcpSocket;

// One whole request as it arrived: the head up to (not including) the blank line, and the body
// that its Content-Length announced.
struct RawRequest {
    int connection = 0; // index of the connection it came on, in accept order
    QByteArray head;
    QByteArray body;

    QByteArray requestLine() const;
    QList<QByteArray> headerLines() const;
    // Every value of the named header (case-insensitive), exactly as it stood after "Name:".
    QList<QByteArray> headerValues(const QByteArray& name) const;
};

// A raw TCP peer on 127.0.0.1 (optionally speaking TLS) that answers each whole request with a
// scripted sequence of raw steps and records every byte it received, so a client can be put
// through the faults real servers seldom produce on purpose. Runs on the thread that created it;
// it needs that thread's event loop running to make progress.
class ScriptedTcpPeer : public QObject {
    Q_OBJECT

public:
    // What the peer does once a whole request has arrived. An empty script never answers and
    // keeps the connection open.
    class Script {
    public:
        Script& send(const QByteArray& bytes);
        Script& delay(std::chrono::milliseconds duration);
        Script& hold();                          // waits for release()
        Script& stream(const QByteArray& chunk); // repeats chunk until the client goes away
        Script& close();                         // orderly close
        Script& reset();                         // abortive close: the client sees a reset

    private:
        friend class ScriptedTcpPeer;
        enum class Kind { Send, Delay, Hold, Stream, Close, Reset };
        struct Step {
            Kind kind;
            QByteArray bytes;
            std::chrono::milliseconds duration{0};
        };
        QList<Step> m_steps;
    };

    // A complete reply with Content-Length.
    static Script reply(int status, const QByteArray& body, const QByteArray& extraHeaders = {});

    explicit ScriptedTcpPeer(QObject* parent = nullptr);
    ~ScriptedTcpPeer() override;

    // Speak TLS with this certificate from the next connection on.
    void useTls(const QSslCertificate& certificate, const QSslKey& key);

    bool listen(); // a free port on 127.0.0.1
    quint16 port() const;
    QUrl url(const QString& path) const; // http:// or https://127.0.0.1:<port><path>

    // Scripts answer requests first in, first out, whichever connection they arrive on. A request
    // that finds no script left is answered by closing its connection.
    void enqueue(const Script& script);
    // Lets every script waiting in hold() go on.
    void release();

    int connectionCount() const { return m_connectionCount; }
    // Connections neither side has closed yet, as far as this peer has noticed.
    int openConnectionCount() const;
    QList<RawRequest> requests() const { return m_requests; }

private:
    class Server;
    struct Connection;

    void accept();
    void onReadable(const std::shared_ptr<Connection>& connection);
    void startNextScript(const std::shared_ptr<Connection>& connection);
    void runSteps(const std::shared_ptr<Connection>& connection);
    void pump(const std::shared_ptr<Connection>& connection);

    std::unique_ptr<Server> m_server;
    std::queue<Script> m_scripts;
    QList<std::shared_ptr<Connection>> m_held;
    QList<QPointer<QTcpSocket>> m_sockets;
    QList<RawRequest> m_requests;
    int m_connectionCount = 0;
};

Q_DECLARE_METATYPE(ScriptedTcpPeer::Script)
