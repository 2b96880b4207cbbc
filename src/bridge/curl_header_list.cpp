#include "bridge/curl_header_list.h"

#include "bridge/url_origin.h"

#include <algorithm>

namespace {

// Non-empty but nothing a reader would see: libcurl drops such a header unless it is helped.
bool isBlank(const QByteArray& value) {
    return !value.isEmpty() &&
           std::all_of(value.begin(), value.end(), [](char c) { return c == ' ' || c == '\t'; });
}

QByteArray wireLine(const QByteArray& name, const QByteArray& value) {
    return value.isEmpty() ? name + ':' : name + ": " + value;
}

// The Host line exactly as libcurl writes it for this URL.
QByteArray hostLine(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int port = url.port(defaultPort(url));
    if (port != defaultPort(url))
        host += ':' + QByteArray::number(port);
    return "Host: " + host;
}

} // namespace

CurlHeaderList::CurlHeaderList(const HttpHeaders& headers, const QUrl& url) {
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

CurlHeaderList::~CurlHeaderList() {
    curl_slist_free_all(m_list);
}

void CurlHeaderList::append(const QByteArray& entry) {
    if (curl_slist* list = curl_slist_append(m_list, entry.constData()))
        m_list = list;
}
