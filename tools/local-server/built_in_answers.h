#pragma once

#include "http_answer.h"
#include "local_analysis_server.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

// The server's own answers to the analyze, registry and risk-preset exchanges, with the API key
// check in front of them. Each endpoint is matched at the end of the request path, since the
// client appends it to a base URL that may have a path of its own.
class BuiltInAnswers {
public:
    BuiltInAnswers(const QString& requiredApiKey, const QStringList& signalCycle);

    HttpAnswer answer(const ReceivedRequest& request);

    // True when no key is required or the request's X-API-Key is the required one.
    bool keyAccepted(const ReceivedRequest& request) const;

    // The PNG bytes of a well-formed analyze request, nothing for any other request.
    static std::optional<QByteArray> chartImage(const ReceivedRequest& request);

private:
    HttpAnswer analyze(const ReceivedRequest& request);
    HttpAnswer riskPreset(const ReceivedRequest& request) const;

    QByteArray m_requiredApiKey;
    QStringList m_signalCycle;
    qsizetype m_nextSignal = 0;
};
