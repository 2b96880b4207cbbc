#include "built_in_answers.h"

#include "multipart_form.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView kAnalyzePath = "/sovra/analyze";
constexpr QByteArrayView kRegistryPath = "/api/registry/pairs";
constexpr QByteArrayView kRiskPresetPath = "/api/account/risk_preset";
constexpr QByteArrayView kPngSignature = "\x89PNG\r\n\x1a\n";

struct RiskPreset {
    QString name;
    double lotSize;
};
const RiskPreset kRiskPresets[] = {
    {u"conservative"_s, 0.01}, {u"balanced"_s, 0.05}, {u"aggressive"_s, 0.1}};

HttpAnswer json(int status, const QJsonObject& object) {
    return {
        status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}, {}};
}

HttpAnswer error(int status, const QString& message) {
    return json(status, {{u"error"_s, message}});
}

QList<QByteArray> headerValues(const ServerHeaders& headers, QByteArrayView name) {
    QList<QByteArray> values;
    for (const auto& [headerName, value] : headers) {
        if (QByteArrayView(headerName).compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

QByteArray contentType(const ReceivedRequest& request) {
    const QList<QByteArray> values = headerValues(request.headers, "Content-Type");
    return values.size() == 1 ? values.first() : QByteArray();
}

// Looks at every byte of what was sent whatever the first difference, so the time taken tells
// nothing about how much of a guessed key was right.
bool sameSecret(QByteArrayView given, QByteArrayView expected) {
    unsigned difference = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(expected[i % expected.size()]);
    return difference == 0;
}

HttpAnswer methodNotAllowed(const ReceivedRequest& request, QByteArrayView allowed) {
    HttpAnswer answer =
        error(405, u"%1 is not allowed on %2; use %3"_s.arg(
                       QString::fromLatin1(request.method), QString::fromUtf8(request.path),
                       QString::fromLatin1(allowed.toByteArray())));
    answer.headers.append({"Allow", allowed.toByteArray()});
    return answer;
}

HttpAnswer registry() {
    const QJsonArray pairs{u"EURUSD"_s, u"GBPUSD"_s, u"USDJPY"_s, u"XAUUSD"_s};
    return json(200, {{u"pairs"_s, pairs}, {u"indicators_required"_s, true}});
}

} // namespace

BuiltInAnswers::BuiltInAnswers(const QString& requiredApiKey, const QStringList& signalCycle)
    : m_requiredApiKey(requiredApiKey.toUtf8()), m_signalCycle(signalCycle) {
    if (m_signalCycle.isEmpty())
        m_signalCycle = LocalServerOptions{}.signalCycle;
}

bool BuiltInAnswers::keyAccepted(const ReceivedRequest& request) const {
    if (m_requiredApiKey.isEmpty())
        return true;
    const QList<QByteArray> keys = headerValues(request.headers, "X-API-Key");
    return keys.size() == 1 && sameSecret(keys.first(), m_requiredApiKey);
}

HttpAnswer BuiltInAnswers::answer(const ReceivedRequest& request) {
    // HTTP/1.1 requires Host at least. Qt hands over no headers at all when it could not read
    // the header block (a line without a colon, too many or too long lines).
    if (request.headers.isEmpty())
        return error(400, u"the request headers could not be read"_s);
    if (!keyAccepted(request))
        return error(401, u"the X-API-Key header is missing or holds the wrong key"_s);

    if (request.path.endsWith(kAnalyzePath)) {
        if (request.method != "POST")
            return methodNotAllowed(request, "POST");
        return analyze(request);
    }
    if (request.path.endsWith(kRegistryPath)) {
        if (request.method != "GET")
            return methodNotAllowed(request, "GET");
        return registry();
    }
    if (request.path.endsWith(kRiskPresetPath)) {
        if (request.method != "POST")
            return methodNotAllowed(request, "POST");
        return riskPreset(request);
    }
    return error(404, u"no endpoint at %1"_s.arg(QString::fromUtf8(request.path)));
}

std::optional<QByteArray> BuiltInAnswers::chartImage(const ReceivedRequest& request) {
    if (request.method != "POST" || !request.path.endsWith(kAnalyzePath))
        return std::nullopt;
    const MultipartForm form = MultipartForm::parse(contentType(request), request.body);
    const FormPart* image = form.part("image");
    if (!image || !image->data.startsWith(kPngSignature))
        return std::nullopt;
    return image->data;
}

HttpAnswer BuiltInAnswers::analyze(const ReceivedRequest& request) {
    const MultipartForm form = MultipartForm::parse(contentType(request), request.body);
    if (!form.isValid())
        return error(400, form.error());
    const FormPart* image = form.part("image");
    if (!image)
        return error(400, u"the form has no \"image\" part"_s);
    if (!image->data.startsWith(kPngSignature))
        return error(400, u"the \"image\" part is not a PNG image"_s);

    const QString signal = m_signalCycle.at(m_nextSignal);
    m_nextSignal = (m_nextSignal + 1) % m_signalCycle.size();
    return json(200, {{u"signal"_s, signal}, {u"rule_name"_s, u"local-cycle"_s}});
}

HttpAnswer BuiltInAnswers::riskPreset(const ReceivedRequest& request) const {
    if (HeaderValue::parse(contentType(request)).token != "application/json")
        return error(415, u"the risk preset is sent as application/json"_s);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return error(400, u"the body is not valid JSON: %1"_s.arg(parseError.errorString()));
    if (!document.isObject())
        return error(400, u"the body is not a JSON object"_s);
    const QJsonObject body = document.object();
    if (!body.value(u"account_id"_s).isString())
        return error(400, u"\"account_id\" is missing or not a string"_s);
    if (!body.value(u"risk_preset"_s).isString())
        return error(400, u"\"risk_preset\" is missing or not a string"_s);

    const QString preset = body.value(u"risk_preset"_s).toString();
    for (const RiskPreset& known : kRiskPresets) {
        if (preset.compare(known.name, Qt::CaseInsensitive) == 0)
            return json(200, {{u"calculated_lot_size"_s, known.lotSize}});
    }
    return error(
        400, u"unknown risk preset \"%1\"; use conservative, balanced or aggressive"_s.arg(preset));
}
