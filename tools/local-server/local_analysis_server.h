#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

using ServerHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server received it.
struct ReceivedRequest {
    QByteArray method;     // "GET", "POST", …
    QByteArray path;       // path of the request target, e.g. "/sovra/analyze"
    ServerHeaders headers; // in the order they arrived on the wire, names as sent
    QByteArray body;
};

// How an answer goes wrong on purpose, so a client can be tried against a broken server.
enum class AnswerFault {
    None,
    Close,      // closes the connection without a word
    Reset,      // resets the connection without a word
    Truncate,   // announces the whole body, sends half of it and closes
    BadChunks,  // chunked framing whose chunk size is not a number, then closes
    HugeLength, // announces a body of 10 GB, sends a few bytes and waits for the client to go
};

// A reply the test decides instead of the built-in answer.
struct ScriptedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    std::chrono::milliseconds delay{0}; // wait this long before answering
    AnswerFault fault = AnswerFault::None;
};

// What became of the analyze requests: an answer counts as given once all of it went out on a
// connection the client still held; faults and answers to clients that left count apart.
struct AnalyzeTally {
    qint64 received = 0;
    qint64 answered = 0;
    qint64 answeredOk = 0; // answered with status 200
    qint64 faulted = 0;
    qint64 clientGone = 0;
};

struct LocalServerOptions {
    QString requiredApiKey; // empty: any key is accepted
    QStringList signalCycle{QStringLiteral("BUY"), QStringLiteral("SELL"), QStringLiteral("HOLD")};
    QString framesFolder;     // empty: frames are not kept
    bool logRequests = false; // one line per request on stdout
    // received() keeps every request, bodies included; a long-running server turns it off so
    // that memory stays flat.
    bool keepRequests = true;
    // Share of the built-in analyze answers, in percent, that go wrong on purpose, each in a way
    // picked at random (see FaultInjector); the same seed gives the same run of faults.
    int faultPercent = 0;
    quint32 faultSeed = 1;
    // How long a "never answers" fault holds the reply; zero leaves that fault out.
    std::chrono::milliseconds stallDelay{0};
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
    // Decides the reply to each request before the scripted and the built-in ones; nothing: they
    // answer. For a test whose replies depend on what was sent (e.g. which chart's picture).
    using Answerer = std::function<std::optional<ScriptedReply>(const ReceivedRequest&)>;
    void setAnswerer(Answerer answerer);
    // The PNG an analyze request uploads, or nothing.
    static std::optional<QByteArray> chartImageOf(const ReceivedRequest& request);

    QList<ReceivedRequest> received() const; // stays empty without keepRequests
    void clearReceived();
    AnalyzeTally analyzeTally() const;
    // TCP connections accepted so far: a client that keeps its connections alive opens few.
    qint64 connectionsAccepted() const;

Q_SIGNALS:
    void requestReceived(const ReceivedRequest& request);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
