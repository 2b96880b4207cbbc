/*
 * Carries one request through libcurl, from its options to the finished promise, over as many
 * redirect hops as it takes. start() configures the handle for the first hop; when libcurl is
 * done, conclude() either yields the final result or sets the same handle up for the next hop
 * through configure(). complete() then hands the result to the waiting future. The deadline, the
 * hop count and the request, which a redirect may rewrite, persist across hops.
 */
#include "bridge/http_transfer.h"

#include "bridge/curl_header_list.h"
#include "bridge/url_origin.h"

using namespace Qt::StringLiterals;

HttpResult transportFailure(const QString& errorText) {
    HttpResult result;
    result.errorText = errorText;
    return result;
}

HttpTransfer::HttpTransfer(HttpRequest request, const HttpClientSettings& settings,
                           QPromise<HttpResult> promise)
    : m_request(std::move(request)), m_settings(settings), m_promise(std::move(promise)),
      m_deadline(Clock::now() + settings.requestTimeout), m_handle(curl_easy_init()) {}

HttpTransfer::~HttpTransfer() {
    // Guarantees that the future gets a result even when the transfer is dropped midway.
    if (!m_completed)
        complete(transportFailure(u"the HTTP client was shut down before a reply arrived"_s));
    curl_easy_cleanup(m_handle);
}

std::optional<QString> HttpTransfer::start(const QByteArray& caBundle) {
    m_caBundle = caBundle;
    return configure();
}

// An empty return means that a redirect was accepted and the handle is configured again, so the
// caller must run it once more. A value is final.
std::optional<HttpResult> HttpTransfer::conclude(CURLcode code) {
    if (code != CURLE_OK)
        return transportFailure(describe(code));

    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    if (const std::optional<QUrl> target = sameOriginRedirect(status)) {
        // m_hops counts the redirects already followed: with a limit of 5, the next one after
        // m_hops has reached 5 fails.
        if (m_hops >= m_settings.maxRedirects)
            return transportFailure(u"the server redirected more than %1 times"_s.arg(m_hops));
        ++m_hops;
        // The usual client behaviour: only 307 and 308 repeat a POST as it was.
        if (status != 307 && status != 308 && m_request.method == "POST") {
            // With the body gone, headers such as Content-Type would describe something that is
            // not sent, so they go too.
            m_request.method = "GET";
            m_request.body.clear();
            m_request.headers.removeIf(
                [](const auto& header) { return header.first.toLower().startsWith("content-"); });
        }
        m_request.url = *target;
        // Drops the redirect's own body, which would otherwise stand in front of the next reply.
        m_body.clear();
        if (std::optional<QString> error = configure())
            return transportFailure(*error);
        return std::nullopt;
    }

    HttpResult result;
    result.replied = true;
    result.status = status;
    result.body = std::move(m_body);
    return result;
}

void HttpTransfer::complete(HttpResult result) {
    m_completed = true;
    m_promise.addResult(std::move(result));
    m_promise.finish();
}

// Gives the target only for a redirect that may be followed. For anything else conclude() returns
// the 3xx as an ordinary reply, so the request's headers do not travel to another origin.
std::optional<QUrl> HttpTransfer::sameOriginRedirect(long status) const {
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308)
        return std::nullopt;
    char* location = nullptr;
    if (curl_easy_getinfo(m_handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
        return std::nullopt;
    const QUrl target = QUrl::fromEncoded(QByteArray(location));
    if (!target.isValid() || !sameOrigin(m_request.url, target))
        return std::nullopt;
    return target;
}

std::optional<QString> HttpTransfer::configure() {
    if (!m_handle)
        return u"libcurl could not create a transfer"_s;
    // The deadline is set once, at construction, so all hops share it: with 60000 ms allowed and
    // 45000 ms used, the next hop gets 15000 ms.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no timeout at all.
    if (remaining.count() <= 0)
        return u"the request timed out"_s;

    // Clears the options of the previous hop, including its pointer to the old header list, before
    // that list is freed below. Connections stay open for reuse, but each option has to be set
    // again.
    curl_easy_reset(m_handle);
    m_errorBuffer[0] = '\0';
    m_tooLarge = false;
    m_url = m_request.url.toEncoded(QUrl::RemoveFragment);
    m_headers = std::make_unique<CurlHeaderList>(m_request.headers, m_request.url);

    CURLcode code = CURLE_OK;
    // The first failure sticks: later options are skipped, and the check at the end reports that
    // code.
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(m_handle, option, value);
    };
    set(CURLOPT_PRIVATE, static_cast<void*>(this));
    set(CURLOPT_ERRORBUFFER, m_errorBuffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, m_url.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L); // redirects are followed here, same origin only
    // HTTP/1.1 on both schemes, so headers reach the server byte for byte.
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    set(CURLOPT_HTTPHEADER, m_headers->get());
    set(CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    // This works on the size the server announces; onBody() counts the bytes that arrive, for
    // replies that announce none.
    if (m_settings.maxReplyBytes > 0)
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_settings.maxReplyBytes));
    if (!m_caBundle.isEmpty()) {
        curl_blob blob{const_cast<char*>(m_caBundle.constData()),
                       static_cast<size_t>(m_caBundle.size()), CURL_BLOB_COPY};
        set(CURLOPT_CAINFO_BLOB, &blob);
    }
    if (m_request.method == "POST") {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request.body.size()));
        set(CURLOPT_POSTFIELDS, m_request.body.constData()); // m_request outlives the hop
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    if (code != CURLE_OK)
        return u"libcurl refused a transfer option: %1"_s.arg(
            QString::fromUtf8(curl_easy_strerror(code)));
    return std::nullopt;
}

QString HttpTransfer::describe(CURLcode code) const {
    // An oversized reply shows up in two ways: libcurl refuses the announced size, or onBody()
    // aborts, which libcurl reports as a write error. m_tooLarge tells that abort from other write
    // errors.
    if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && m_tooLarge))
        return u"the reply is larger than the limit of %1 bytes"_s.arg(m_settings.maxReplyBytes);
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    const QString detail = QString::fromUtf8(m_errorBuffer).trimmed();
    if (!detail.isEmpty() && detail != text)
        text += u": "_s + detail;
    return text;
}

size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    const qint64 bytes = static_cast<qint64>(size * count);
    // Checked before appending, so the buffer never grows past the limit.
    if (transfer->m_body.size() + bytes > transfer->m_settings.maxReplyBytes) {
        transfer->m_tooLarge = true;
        return 0; // anything but the byte count aborts the transfer
    }
    transfer->m_body.append(data, bytes);
    return size * count;
}
