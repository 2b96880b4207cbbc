#pragma once

#include "bridge/http_request.h"

#include <QFuture>
#include <memory>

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
