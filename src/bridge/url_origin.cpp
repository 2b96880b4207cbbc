/*
 * Compares URLs by scheme, host and effective port, so an https URL naming port 443 matches one
 * naming no port.
 */
#include "bridge/url_origin.h"

using namespace Qt::StringLiterals;

int defaultPort(const QUrl& url) {
    return url.scheme() == u"https"_s ? 443 : 80;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() &&
           a.host(QUrl::FullyEncoded).compare(b.host(QUrl::FullyEncoded), Qt::CaseInsensitive) ==
               0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}
