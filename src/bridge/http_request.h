#pragma once

// What one request carries, what comes back, and the limits it is sent under: the plain values
// that pass between HttpClient, its network thread and the callers.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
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
