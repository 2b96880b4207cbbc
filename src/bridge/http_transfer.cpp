#include "bridge/http_client.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <algorithm>
#include <curl/curl.h>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// Longest the network thread sleeps when nothing happens; a wakeup or socket activity ends it
// earlier, so this only bounds how long a lost wakeup could go unnoticed.
constexpr int kIdlePollMs = 1000;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResult failure(const QString& errorText) {
    HttpResult result;
    result.errorText = errorText;
    return result;
}

bool isToken(const QByteArray& name) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSpecials.find(c) != std::string_view::npos;
    });
}

// Non-empty but nothing a reader would see: libcurl drops such a header unless it is helped.
bool isBlank(const QByteArray& value) {
    return !value.isEmpty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\t'; });
}

int defaultPort(const QUrl& url) {
    return url.scheme() == u"https"_s ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() &&
           a.host(QUrl::FullyEncoded).compare(b.host(QUrl::FullyEncoded), Qt::CaseInsensitive) ==
               0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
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

// libcurl's header list for one request, built so that the wire carries each header once, in the
// given order, with its exact value. libcurl drops a header whose value is only blanks (that form
// means "remove this header"), so such a line travels inside a neighbour's entry; libcurl sends an
// entry verbatim and emits all entries as one block, so the bytes on the wire are unchanged. The
// name of a line hidden that way is also listed without a value, which libcurl never sends but
// reads as "the caller sets this header", so it adds no default of the same name.
class HeaderList {
public:
    HeaderList(const HttpHeaders& headers, const QUrl& url) {
        QList<QList<qsizetype>> groups;
        for (qsizetype i = 0; i < headers.size(); ++i) {
            const bool blank = isBlank(headers[i].second);
            const bool lastNeedsPartner = !groups.isEmpty() && groups.last().size() == 1 &&
                                          isBlank(headers[groups.last().first()].second);
            if ((blank && !groups.isEmpty()) || lastNeedsPartner)
                groups.last().append(i);
            else
                groups.append(QList<qsizetype>{i});
        }

        QList<QByteArray> hidden;
        for (const QList<qsizetype>& group : groups) {
            const auto& [name, value] = headers[group.first()];
            if (group.size() == 1 && value.isEmpty()) {
                append(name + ';'); // libcurl sends "Name:" with an empty value
            } else if (group.size() == 1 && !isBlank(value)) {
                append(name + ": " + value);
            } else if (group.size() == 1) {
                // A lone blank header rides on the line libcurl would have sent in this very
                // place anyway: "Accept: */*", or the Host line when the header is Accept itself.
                const bool isAccept = name.compare("Accept", Qt::CaseInsensitive) == 0;
                append((isAccept ? hostLine(url) : QByteArray("Accept: */*")) + "\r\n" +
                       wireLine(name, value));
                hidden.append(name);
            } else {
                QByteArrayList lines;
                for (qsizetype i : group) {
                    lines.append(wireLine(headers[i].first, headers[i].second));
                    if (i != group.first())
                        hidden.append(headers[i].first);
                }
                append(lines.join("\r\n"));
            }
        }
        for (const QByteArray& name : hidden)
            append(name + ':');
        // libcurl asks large POST bodies to wait for "100 Continue"; servers that never send it
        // would make every such upload stall for a second.
        append("Expect:");
    }
    ~HeaderList() { curl_slist_free_all(m_list); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    curl_slist* get() const { return m_list; }

private:
    static QByteArray wireLine(const QByteArray& name, const QByteArray& value) {
        return value.isEmpty() ? name + ':' : name + ": " + value;
    }

    // The Host line exactly as libcurl writes it for this URL.
    static QByteArray hostLine(const QUrl& url) {
        QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        const int port = url.port(defaultPort(url));
        if (port != defaultPort(url))
            host += ':' + QByteArray::number(port);
        return "Host: " + host;
    }

    void append(const QByteArray& entry) {
        if (curl_slist* list = curl_slist_append(m_list, entry.constData()))
            m_list = list;
    }

    curl_slist* m_list = nullptr;
};

// The CA certificates to trust when an extra bundle is configured: libcurl's system bundle
// followed by the extra file. Handing libcurl the extra file alone (CURLOPT_CAINFO) would replace
// the system bundle instead of adding to it. Network thread only; re-read when the file changes.
class CaBundle {
public:
    // Empty result and no error: nothing extra configured, libcurl's defaults apply.
    QByteArray pemFor(const QString& extraFile, QString* error) {
        if (extraFile.isEmpty())
            return {};
        const QFileInfo info(extraFile);
        const auto stamp = std::make_pair(info.lastModified(), info.size());
        if (extraFile == m_file && stamp == m_stamp && !m_pem.isEmpty())
            return m_pem;

        QFile file(extraFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                u"the extra CA file %1 cannot be read: %2"_s.arg(extraFile, file.errorString());
            return {};
        }
        const QByteArray extra = file.readAll();
        if (!extra.contains("-----BEGIN CERTIFICATE-----")) {
            *error = u"the extra CA file %1 holds no PEM certificate"_s.arg(extraFile);
            return {};
        }
        m_file = extraFile;
        m_stamp = stamp;
        m_pem = systemBundle() + '\n' + extra;
        return m_pem;
    }

private:
    static QByteArray systemBundle() {
        static const QByteArray pem = [] {
            QByteArray result;
            if (CURL* probe = curl_easy_init()) {
                char* path = nullptr;
                if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
                    QFile file(QString::fromLocal8Bit(path));
                    if (file.open(QIODevice::ReadOnly))
                        result = file.readAll();
                }
                curl_easy_cleanup(probe);
            }
            return result;
        }();
        return pem;
    }

    QString m_file;
    std::pair<QDateTime, qint64> m_stamp;
    QByteArray m_pem;
};

// One request from hand-over to result, across the same-origin redirects it follows.
class Transfer {
public:
    Transfer(HttpRequest request, const HttpClientSettings& settings, QPromise<HttpResult> promise)
        : m_request(std::move(request)), m_settings(settings), m_promise(std::move(promise)),
          m_deadline(Clock::now() + settings.requestTimeout), m_handle(curl_easy_init()) {}

    ~Transfer() {
        if (!m_completed)
            complete(failure(u"the HTTP client was shut down before a reply arrived"_s));
        curl_easy_cleanup(m_handle);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* handle() const { return m_handle; }
    const QString& extraCaFile() const { return m_settings.extraCaFile; }

    // Sets the handle up for the first hop; an error text when it cannot be sent.
    std::optional<QString> start(const QByteArray& caBundle) {
        m_caBundle = caBundle;
        return configure();
    }

    // Called once libcurl is done with the current hop and the handle left the multi handle.
    // Returns the result, or nothing when the handle was set up for a redirect hop.
    std::optional<HttpResult> conclude(CURLcode code) {
        if (code != CURLE_OK)
            return failure(describe(code));

        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        if (const std::optional<QUrl> target = sameOriginRedirect(status)) {
            if (m_hops >= m_settings.maxRedirects)
                return failure(u"the server redirected more than %1 times"_s.arg(m_hops));
            ++m_hops;
            // The usual client behaviour: only 307 and 308 repeat a POST as it was.
            if (status != 307 && status != 308 && m_request.method == "POST") {
                m_request.method = "GET";
                m_request.body.clear();
                m_request.headers.removeIf([](const auto& header) {
                    return header.first.toLower().startsWith("content-");
                });
            }
            m_request.url = *target;
            m_body.clear();
            if (std::optional<QString> error = configure())
                return failure(*error);
            return std::nullopt;
        }

        HttpResult result;
        result.replied = true;
        result.status = status;
        result.body = std::move(m_body);
        return result;
    }

    void complete(HttpResult result) {
        m_completed = true;
        m_promise.addResult(std::move(result));
        m_promise.finish();
    }

private:
    std::optional<QUrl> sameOriginRedirect(long status) const {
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

    std::optional<QString> configure() {
        if (!m_handle)
            return u"libcurl could not create a transfer"_s;
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
        if (remaining.count() <= 0)
            return u"the request timed out"_s;

        curl_easy_reset(m_handle);
        m_errorBuffer[0] = '\0';
        m_tooLarge = false;
        m_url = m_request.url.toEncoded(QUrl::RemoveFragment);
        m_headers = std::make_unique<HeaderList>(m_request.headers, m_request.url);

        CURLcode code = CURLE_OK;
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
        set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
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

    QString describe(CURLcode code) const {
        if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && m_tooLarge))
            return u"the reply is larger than the limit of %1 bytes"_s.arg(
                m_settings.maxReplyBytes);
        QString text = QString::fromUtf8(curl_easy_strerror(code));
        const QString detail = QString::fromUtf8(m_errorBuffer).trimmed();
        if (!detail.isEmpty() && detail != text)
            text += u": "_s + detail;
        return text;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        const qint64 bytes = static_cast<qint64>(size * count);
        if (transfer->m_body.size() + bytes > transfer->m_settings.maxReplyBytes) {
            transfer->m_tooLarge = true;
            return 0; // anything but the byte count aborts the transfer
        }
        transfer->m_body.append(data, bytes);
        return size * count;
    }

    HttpRequest m_request; // the current hop's request
    const HttpClientSettings m_settings;
    QPromise<HttpResult> m_promise;
    const Clock::time_point m_deadline;
    CURL* const m_handle;

    QByteArray m_caBundle;
    QByteArray m_url;
    std::unique_ptr<HeaderList> m_headers;
    char m_errorBuffer[CURL_ERROR_SIZE]{};
    QByteArray m_body;
    bool m_tooLarge = false;
    int m_hops = 0;
    bool m_completed = false;
};

} // namespace

// The network thread: owns the multi handle, its connection cache and every transfer in flight.
// Other threads only touch the hand-over queue and wake the thread up.
struct HttpClient::Impl {
    explicit Impl(const HttpClientSettings& initial) : settings(initial) {
        initCurlOnce();
        multi = curl_multi_init();
        thread = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            curl_multi_wakeup(multi);
        }
        thread.join();
        curl_multi_cleanup(multi);
    }

    void hand(std::unique_ptr<Transfer> transfer) {
        std::lock_guard lock(mutex);
        if (stopping)
            return; // the transfer's destructor fails its future
        queue.push_back(std::move(transfer));
        curl_multi_wakeup(multi);
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Transfer>> incoming;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
                incoming.swap(queue);
            }
            for (std::unique_ptr<Transfer>& transfer : incoming)
                start(std::move(transfer));
            int running = 0;
            curl_multi_perform(multi, &running);
            reapFinished();
            curl_multi_poll(multi, nullptr, 0, kIdlePollMs, nullptr);
        }

        // Whatever is still in flight or waiting fails now (see ~Transfer).
        for (auto& [handle, transfer] : active)
            curl_multi_remove_handle(multi, handle);
        active.clear();
        std::lock_guard lock(mutex);
        queue.clear();
    }

    void start(std::unique_ptr<Transfer> transfer) {
        QString error;
        const QByteArray caBundle = caBundles.pemFor(transfer->extraCaFile(), &error);
        if (error.isEmpty()) {
            if (std::optional<QString> refused = transfer->start(caBundle))
                error = *refused;
        }
        if (error.isEmpty() && curl_multi_add_handle(multi, transfer->handle()) != CURLM_OK)
            error = u"libcurl could not take the transfer"_s;
        if (!error.isEmpty()) {
            transfer->complete(failure(error));
            return;
        }
        active.emplace(transfer->handle(), std::move(transfer));
    }

    void reapFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURL* handle = message->easy_handle;
            const CURLcode code = message->data.result; // message dies with the removal below
            curl_multi_remove_handle(multi, handle);
            const auto found = active.find(handle);
            if (found == active.end())
                continue;
            Transfer& transfer = *found->second;
            if (std::optional<HttpResult> result = transfer.conclude(code)) {
                transfer.complete(std::move(*result));
                active.erase(found);
            } else if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
                transfer.complete(failure(u"libcurl could not take the redirected transfer"_s));
                active.erase(found);
            }
        }
    }

    std::mutex mutex;
    HttpClientSettings settings;                 // guarded by mutex
    std::deque<std::unique_ptr<Transfer>> queue; // guarded by mutex
    bool stopping = false;                       // guarded by mutex
    CURLM* multi = nullptr;
    std::map<CURL*, std::unique_ptr<Transfer>> active; // network thread only
    CaBundle caBundles;                                // network thread only
    std::thread thread;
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
    QFuture<HttpResult> future = promise.future();
    promise.start();
    if (std::optional<QString> error = rejection(request)) {
        promise.addResult(failure(*error));
        promise.finish();
        return future;
    }
    d->hand(std::make_unique<Transfer>(std::move(request), settings(), std::move(promise)));
    return future;
}
