/*
 * Turns settings and one captured image into the URLs, headers and bodies of requests, and turns
 * reply bytes into plain values. An address passes through baseUrl first, and endpointUrl then
 * extends the accepted URL. The boundary from makeBoundary has to reach both analyzeHeaders and
 * analyzeBody unchanged, or the form cannot be split into its parts. The reply readers share
 * replyObject and report no failure: a broken body gives the same defaults as an object without
 * keys.
 */
#include "bridge/wire_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <cmath>

using namespace Qt::StringLiterals;

namespace wire {
namespace {

// Only a top-level object is looked into; anything else reads as an object without keys.
QJsonObject replyObject(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // A failed parse leaves a null document, which is not an object either, so empty and malformed
    // bodies end here too.
    return document.isObject() ? document.object() : QJsonObject();
}

// JSON can escape half of a surrogate pair ("\ud800") on its own; such a half is no character, so
// it reads as U+FFFD, and every text taken from a reply stays valid Unicode for the window, the
// console and UTF-8 output.
QString wellFormed(QString text) {
    if (text.isValidUtf16())
        return text;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// The first of the two keys whose value is a string; a value of any other type counts as absent.
std::optional<QString> firstString(const QJsonObject& object, QLatin1StringView first,
                                   QLatin1StringView second) {
    for (const QLatin1StringView key : {first, second}) {
        // {"signal":5,"action":"BUY"} gives "BUY", but an empty string is still a string and wins
        // over the second key.
        if (const QJsonValue value = object.value(key); value.isString())
            return wellFormed(value.toString());
    }
    return std::nullopt;
}

} // namespace

std::optional<QUrl> baseUrl(const QString& serverUrl) {
    const QString trimmed = serverUrl.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // "localhost:8080" is refused here: it parses with "localhost" as its scheme. The host test
    // catches forms such as "http:abc", which hold only a path.
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QUrl endpointUrl(const QUrl& base, const char* relativePath) {
    // Only the path is replaced below, so a port, user info or query in the base carries over.
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    // The path was read fully encoded, so it must be set in a mode that understands escapes; the
    // default decoded mode would turn "%20" into "%2520". A base path "/v1" gives
    // "/v1/sovra/analyze".
    url.setPath(path + QLatin1StringView(relativePath), QUrl::TolerantMode);
    return url;
}

QByteArray makeBoundary() {
    // Each call gives a new value, so call it once per request and keep the result.
    return "SovraBoundary-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper();
}

qint64 captureTimeMs(std::chrono::system_clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // 1.9996 s gives 1999. The detour through floating-point seconds may differ by a millisecond
    // from an integer duration cast.
    return static_cast<qint64>(std::trunc(seconds * 1000.0));
}

HttpHeaders analyzeHeaders(const QString& apiKey, const QString& accountId,
                           const QByteArray& boundary) {
    const QByteArray key = apiKey.toUtf8();
    // The key goes out twice, and in Authorization it stands bare, without a scheme word such as
    // Bearer.
    return {
        {"X-API-Key", key},
        {"Authorization", key},
        {"X-Account-Id", accountId.toUtf8()},
        {"X-Platform", kPlatform},
        {"X-Client-Version", kClientVersion},
        {"User-Agent", kUserAgent},
        {"Content-Type", "multipart/form-data; boundary=" + boundary},
    };
}

HttpHeaders registryHeaders(const QString& apiKey, const QString& accountId) {
    return {
        {"X-API-Key", apiKey.toUtf8()},
        {"X-Account-Id", accountId.toUtf8()},
        {"X-Client-Version", kClientVersion},
    };
}

HttpHeaders riskPresetHeaders(const QString& apiKey, const QString& accountId) {
    return {
        {"Content-Type", "application/json"},
        {"X-API-Key", apiKey.toUtf8()},
        {"X-Account-Id", accountId.toUtf8()},
    };
}

QByteArray analyzeBody(const QByteArray& boundary, const QString& accountId, qint64 capturedAtMs,
                       const QByteArray& image) {
    const QByteArray delimiter = "--" + boundary + "\r\n";
    const QByteArray account = accountId.toUtf8();
    const QByteArray time = QByteArray::number(capturedAtMs);

    QByteArray body;
    // With a 50-character boundary the fixed text takes 654 bytes, which leaves six for the
    // version. A longer version or boundary only costs a reallocation.
    body.reserve(660 + account.size() + time.size() + image.size());
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"account_id\"\r\n\r\n";
    // The line break after a value belongs to the next delimiter, not to the value.
    body += account + "\r\n";
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"platform\"\r\n\r\n";
    body += QByteArray(kPlatform) + "\r\n";
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"client_version\"\r\n\r\n";
    body += QByteArray(kClientVersion) + "\r\n";
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"captured_at_ms\"\r\n\r\n";
    body += time + "\r\n";
    body += delimiter;
    body += "Content-Disposition: form-data; name=\"image\"; filename=\"chart.png\"\r\n";
    body += "Content-Type: image/png\r\n\r\n";
    body += image;
    // The leading line break ends the image data without becoming part of it, and the trailing
    // "--" marks the end of the form.
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

QByteArray riskPresetBody(const QString& accountId, const QString& preset) {
    // QJsonObject keeps its keys sorted, so the order written here does not decide the order of
    // the output.
    const QJsonObject object{{u"account_id"_s, accountId}, {u"risk_preset"_s, preset}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

AnalyzeReply readAnalyzeReply(const QByteArray& body) {
    const QJsonObject object = replyObject(body);
    AnalyzeReply reply;
    // An unreadable body also ends as "HOLD", so callers cannot tell it from a HOLD the server
    // sent.
    reply.signal = firstString(object, "signal"_L1, "action"_L1).value_or(u"HOLD"_s);
    reply.ruleName = firstString(object, "rule_name"_L1, "rule"_L1).value_or(QString());
    return reply;
}

RegistryReply readRegistryReply(const QByteArray& body) {
    const QJsonObject object = replyObject(body);
    RegistryReply reply;
    if (const QJsonValue pairs = object.value("pairs"_L1); pairs.isArray())
        reply.pairCount = pairs.toArray().size();
    // Only a JSON true or false counts: 1 or "true" leaves the flag false.
    if (const QJsonValue flag = object.value("indicators_required"_L1); flag.isBool())
        reply.indicatorsRequired = flag.toBool();
    return reply;
}

QString readLotText(const QByteArray& body) {
    const QJsonObject object = replyObject(body);
    const QJsonValue value = object.value("calculated_lot_size"_L1);
    switch (value.type()) {
    // Undefined means the key is missing, unlike an explicit null, which reads as "null" below.
    case QJsonValue::Undefined:
        return u"?"_s;
    case QJsonValue::String:
        return wellFormed(value.toString());
    case QJsonValue::Double:
        // The fewest digits that read back as the same double: 0.10 gives "0.1", and 0.00001 gives
        // "1e-05".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return u"?"_s;
}

std::optional<QByteArray> signalFileWord(const QString& signal) {
    // QString::toUpper is the Unicode default mapping, whatever the user's locale.
    const QString upper = signal.toUpper();
    for (const char* word : {"BUY", "SELL", "HOLD"}) {
        // The match is exact apart from case: "Buy" gives "BUY", while " buy" with its blank gives
        // nothing.
        if (upper == QLatin1StringView(word))
            return QByteArray(word);
    }
    return std::nullopt;
}

} // namespace wire
