#pragma once

#include "bridge/http_request.h"

#include <curl/curl.h>

// libcurl's header list for one request, built so that the wire carries each header once, in the
// given order, with its exact value. libcurl drops a header whose value is only blanks (that form
// means "remove this header"), so such a line travels inside a neighbour's entry; libcurl sends an
// entry verbatim and emits all entries as one block, so the bytes on the wire are unchanged. The
// name of a line hidden that way is also listed without a value, which libcurl never sends but
// reads as "the caller sets this header", so it adds no default of the same name.
class CurlHeaderList {
public:
    CurlHeaderList(const HttpHeaders& headers, const QUrl& url);
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    curl_slist* get() const { return m_list; }

private:
    void append(const QByteArray& entry);

    curl_slist* m_list = nullptr;
};
