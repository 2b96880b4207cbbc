// The server address: whatever is typed, the base URL is an http or https URL with a host, and
// every endpoint built on it is plain ASCII that libcurl either refuses or reads as the same
// scheme, host and port, so a typed address can never send a request somewhere else than it names.

#include "bridge/wire_format.h"
#include "fuzz_check.h"

#include <QString>
#include <curl/curl.h>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

CurlText part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return nullptr;
    return CurlText(text);
}

void checkEndpoint(const QUrl& base, const char* relativePath) {
    const QUrl endpoint = wire::endpointUrl(base, relativePath);
    FUZZ_REQUIRE(endpoint.isValid());
    FUZZ_REQUIRE(endpoint.scheme() == base.scheme());
    FUZZ_REQUIRE(endpoint.host() == base.host());
    FUZZ_REQUIRE(endpoint.port() == base.port());
    FUZZ_REQUIRE(
        endpoint.path(QUrl::FullyEncoded).endsWith(u'/' + QLatin1StringView(relativePath)));

    // What the HTTP client hands to libcurl.
    const QByteArray encoded = endpoint.toEncoded(QUrl::RemoveFragment);
    for (const char c : encoded)
        FUZZ_REQUIRE(c > ' ' && c < 0x7f);

    // libcurl may refuse an address QUrl takes (an IPvFuture literal such as "[v1.x]"): the
    // request then ends with libcurl's error text and nothing is sent. What it does take must
    // name the same place.
    const std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    FUZZ_REQUIRE(parsed != nullptr);
    // The flags libcurl itself parses a transfer's URL with.
    const unsigned flags = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
    if (curl_url_set(parsed.get(), CURLUPART_URL, encoded.constData(), flags) != CURLUE_OK)
        return;
    const CurlText scheme = part(parsed.get(), CURLUPART_SCHEME);
    const CurlText host = part(parsed.get(), CURLUPART_HOST);
    const CurlText port = part(parsed.get(), CURLUPART_PORT);
    FUZZ_REQUIRE(scheme && host && port);
    FUZZ_REQUIRE(QLatin1StringView(scheme.get()) == endpoint.scheme());

    // libcurl keeps the brackets of an IPv6 literal and gives its zone apart ("[fe80::1]" and
    // "eth0"); QUrl drops the brackets and keeps the zone ("fe80::1%25eth0"). Both encoded.
    QString curlHost = QString::fromUtf8(host.get());
    const QString qtHost = endpoint.host(QUrl::FullyEncoded);
    if (curlHost.startsWith(u'[') && curlHost.endsWith(u']')) {
        curlHost = curlHost.mid(1, curlHost.size() - 2);
        if (const CurlText zone = part(parsed.get(), CURLUPART_ZONEID))
            curlHost += u"%25"_s + QString::fromUtf8(zone.get());
    }
    FUZZ_REQUIRE(curlHost.compare(qtHost, Qt::CaseInsensitive) == 0);

    const int defaultPort = endpoint.scheme() == u"https"_s ? 443 : 80;
    FUZZ_REQUIRE(QByteArray(port.get()).toInt() == endpoint.port(defaultPort));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString typed = QString::fromUtf8(fuzzBytes(data, size));
    const std::optional<QUrl> base = wire::baseUrl(typed);
    if (!base)
        return 0;
    FUZZ_REQUIRE(base->isValid());
    FUZZ_REQUIRE(base->scheme() == u"http"_s || base->scheme() == u"https"_s);
    FUZZ_REQUIRE(!base->host().isEmpty());
    for (const char* path : {wire::kAnalyzePath, wire::kRegistryPath, wire::kRiskPresetPath})
        checkEndpoint(*base, path);
    return 0;
}
