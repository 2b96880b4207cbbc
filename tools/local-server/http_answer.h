#pragma once

#include "local_analysis_server.h"

#include <QByteArray>
#include <chrono>

// What the server sends back for one request, and when.
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json"; // empty: no Content-Type header
    ServerHeaders headers;                       // further headers, e.g. Allow
    std::chrono::milliseconds delay{0};
    AnswerFault fault = AnswerFault::None;
};
