#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <utility>

using ServerHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server received it.
struct ReceivedRequest {
    QByteArray method;     // "GET", "POST", …
    QByteArray path;       // path of the request target, e.g. "/sovra/analyze"
    ServerHeaders headers; // in the order they arrived on the wire, names as sent
    QByteArray body;
};

// A reply the test decides instead of the built-in answer.
struct ScriptedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::chrono::milliseconds delay{0}; // wait this long before answering
};

struct LocalServerOptions {
    QString requiredApiKey;                                   // empty: any key is accepted
    QStringList signalCycle{QStringLiteral("BUY"), QStringLiteral("SELL"), QStringLiteral("HOLD")};
    QString framesFolder;                                     // empty: frames are not kept
    bool logRequests = false;                                 // one line per request on stdout
};

// A small analysis server on 127.0.0.1 that answers the analyze, registry and risk-preset
// exchanges. Tests start it in process on a free port, script its replies and read back every
// request it received; the sovra-local-server program runs the same code on its own.
class LocalAnalysisServer : public QObject {
    Q_OBJECT

public:
    explicit LocalAnalysisServer(LocalServerOptions options = {}, QObject* parent = nullptr);
    ~LocalAnalysisServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. False when the port cannot be bound.
    bool listen(quint16 port = 0);
    quint16 port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>/"

    // Scripted replies are used first in, first out, one per request (any path), before the
    // built-in answers.
    void enqueueReply(const ScriptedReply& reply);

    QList<ReceivedRequest> received() const;
    void clearReceived();

Q_SIGNALS:
    void requestReceived(const ReceivedRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
