#pragma once

#include "bridge/http_request.h"

#include <QPromise>
#include <chrono>
#include <curl/curl.h>
#include <memory>
#include <optional>

class CurlHeaderList;

// A transport failure with this cause, as the client reports it.
HttpResult transportFailure(const QString& errorText);

// One request from hand-over to result, across the same-origin redirects it follows: its libcurl
// easy handle, set up anew for each hop, and the promise the caller waits on.
class HttpTransfer {
public:
    HttpTransfer(HttpRequest request, const HttpClientSettings& settings,
                 QPromise<HttpResult> promise);
    ~HttpTransfer(); // fails the promise when no result was given
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    CURL* handle() const { return m_handle; }
    const QString& extraCaFile() const { return m_settings.extraCaFile; }

    // Sets the handle up for the first hop; an error text when it cannot be sent.
    std::optional<QString> start(const QByteArray& caBundle);

    // Called once libcurl is done with the current hop and the handle left the multi handle.
    // Returns the result, or nothing when the handle was set up for a redirect hop.
    std::optional<HttpResult> conclude(CURLcode code);

    void complete(HttpResult result);

private:
    using Clock = std::chrono::steady_clock;

    std::optional<QUrl> sameOriginRedirect(long status) const;
    std::optional<QString> configure();
    QString describe(CURLcode code) const;
    static size_t onBody(char* data, size_t size, size_t count, void* self);

    HttpRequest m_request; // the current hop's request
    const HttpClientSettings m_settings;
    QPromise<HttpResult> m_promise;
    const Clock::time_point m_deadline;
    CURL* const m_handle;

    QByteArray m_caBundle;
    QByteArray m_url;
    std::unique_ptr<CurlHeaderList> m_headers;
    char m_errorBuffer[CURL_ERROR_SIZE]{};
    QByteArray m_body;
    bool m_tooLarge = false;
    int m_hops = 0;
    bool m_completed = false;
};
