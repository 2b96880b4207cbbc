/*
 * Accepts requests from callers' threads and passes them to the network thread. send() first runs
 * rejection(), and a request that fails it gets a finished future at once; otherwise the request,
 * a copy of the current settings and the promise move together into an HttpTransfer. The settings
 * are the state shared between callers, and a mutex guards them.
 */
#include "bridge/http_client.h"

#include "bridge/http_transfer.h"
#include "bridge/network_thread.h"

#include <QPromise>
#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>

using namespace Qt::StringLiterals;

namespace {

// Accepts the characters HTTP allows in a header name: "X-Api-Key" passes, while "X Key", "Key:"
// and an empty name do not.
bool isToken(const QByteArray& name) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSpecials.find(c) != std::string_view::npos;
    });
}

// Why a request cannot be sent at all; checked on the caller's thread so that it fails at once.
std::optional<QString> rejection(const HttpRequest& request) {
    const QUrl& url = request.url;
    if (!url.isValid() || url.isRelative())
        return u"the URL is empty, relative or malformed; only absolute http and https URLs "
               "are fetched"_s;
    if (url.scheme() != u"http"_s && url.scheme() != u"https"_s)
        return u"only http and https URLs are fetched, not \"%1\""_s.arg(url.scheme());
    if (url.host().isEmpty())
        return u"the URL has no host"_s;
    if (request.method != "GET" && request.method != "POST")
        return u"only GET and POST requests are sent"_s;
    // A line break in a value would end the header early and turn the rest into another header
    // line, and a NUL would cut short the C string given to libcurl.
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name))
            return u"a request header has an invalid name"_s;
        // The value stays out of the text: it may be the API key.
        if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
            return u"the value of request header %1 contains a line break or NUL"_s.arg(
                QString::fromLatin1(name));
    }
    return std::nullopt;
}

} // namespace

struct HttpClient::Impl {
    explicit Impl(const HttpClientSettings& initial) : settings(initial) {}

    std::mutex mutex;
    HttpClientSettings settings; // guarded by mutex
    // Declared last so that it is destroyed first, while the other members still exist.
    NetworkThread network;
};

HttpClient& HttpClient::shared() {
    static HttpClient client;
    return client;
}

HttpClient::HttpClient(HttpClientSettings settings) : d(std::make_unique<Impl>(settings)) {}

HttpClient::~HttpClient() = default;

HttpClientSettings HttpClient::settings() const {
    std::lock_guard lock(d->mutex);
    return d->settings;
}

void HttpClient::setSettings(const HttpClientSettings& settings) {
    std::lock_guard lock(d->mutex);
    d->settings = settings;
}

QFuture<HttpResult> HttpClient::send(HttpRequest request) {
    QPromise<HttpResult> promise;
    // Taken before the promise is moved into the transfer, as a moved-from promise can no longer
    // give out its future.
    QFuture<HttpResult> future = promise.future();
    promise.start();
    if (std::optional<QString> error = rejection(request)) {
        promise.addResult(transportFailure(*error));
        promise.finish();
        return future;
    }
    d->network.hand(
        std::make_unique<HttpTransfer>(std::move(request), settings(), std::move(promise)));
    return future;
}
