#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <utility>

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method = "GET"; // "GET" or "POST"
    QUrl url;
    HttpHeaders headers; // sent exactly in this order, each once
    QByteArray body;     // sent as is when method is POST
};

// Outcome of one request: either a reply (any status) or a transport failure.
struct HttpResult {
    bool replied = false; // a reply arrived; false: transport failure, see errorText
    long status = 0;      // HTTP status of the reply, 0 when the reply was not HTTP
    QByteArray body;      // whole reply body
    QString errorText;    // human-readable cause of a transport failure (no secrets in it)
};

struct HttpClientSettings {
    // Whole-request timeout; tests shorten it.
    std::chrono::milliseconds requestTimeout{60000};
    // Replies larger than this end as a transport failure instead of filling memory.
    qint64 maxReplyBytes = 16 * 1024 * 1024;
    // Same-origin redirects followed at most; a redirect elsewhere is returned as the reply.
    int maxRedirects = 5;
    // Extra CA bundle (PEM file) trusted besides the system store; empty: system store only.
    QString extraCaFile;
};

// The process-wide HTTP client: libcurl's multi interface driven by one network thread of its
// own, with connection reuse and TCP_NODELAY. send() never blocks the calling thread; the future
// completes on the network thread and can be awaited with QCoro from any thread with an event loop.
// Only http and https URLs are fetched; anything else fails at once without touching the network.
class HttpClient {
public:
    static HttpClient& shared();

    explicit HttpClient(HttpClientSettings settings = {});
    ~HttpClient(); // stops the network thread; requests still in flight fail
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpClientSettings settings() const;
    void setSettings(const HttpClientSettings& settings); // applies to requests sent afterwards

    QFuture<HttpResult> send(HttpRequest request);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
