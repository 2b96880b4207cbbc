/*
 * Decides whether a server address would send the key in clear text over a network, from the
 * scheme and the host's spelling alone, without a DNS lookup.
 */
#include "bridge/plain_http.h"

#include "bridge/wire_format.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace Qt::StringLiterals;

namespace {

bool isLoopbackHost(const QString& host) {
    const QString name = host.toLower();
    if (name == u"localhost"_s || name.endsWith(u".localhost"_s))
        return true;
    const QByteArray text = name.toLatin1();
    in_addr v4{};
    if (::inet_aton(text.constData(), &v4) != 0) // also the short forms curl accepts, e.g. 127.1
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, text.constData(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

} // namespace

bool sendsKeyUnencrypted(const QString& serverUrl) {
    const std::optional<QUrl> url = wire::baseUrl(serverUrl);
    return url && url->scheme().toLower() == u"http"_s && !isLoopbackHost(url->host());
}
