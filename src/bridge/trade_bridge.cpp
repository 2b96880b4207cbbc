#include "bridge/trade_bridge.h"

#include "bridge/http_client.h"
#include "bridge/status_text.h"
#include "bridge/wire_format.h"
#include "core/await_future.h"
#include "settings/config.h"

#include <QFile>
#include <QPointer>
#include <optional>

namespace {

// Up to these sizes the work is done on the owning thread: putting a frame this small in its
// request, or reading a reply this small, costs less than handing it to a worker and back. Larger
// ones (a noisy 4K frame is some 25 MB, a hostile reply may be megabytes) go to a worker.
constexpr qsizetype kBuildHereBytes = 256 * 1024;
constexpr qsizetype kReadHereBytes = 16 * 1024;

// What a request needs from the settings, read on the owning thread when the call starts.
struct Credentials {
    QString serverUrl;
    QString apiKey;
    QString accountId;

    explicit Credentials(const Config& config)
        : serverUrl(config.serverURL()), apiKey(config.apiKey()), accountId(config.accountID()) {}
};

std::optional<HttpRequest> buildRegistryRequest(const Credentials& credentials) {
    const std::optional<QUrl> base = wire::baseUrl(credentials.serverUrl);
    if (!base)
        return std::nullopt;
    HttpRequest request;
    request.url = wire::endpointUrl(*base, wire::kRegistryPath);
    request.headers = wire::registryHeaders(credentials.apiKey, credentials.accountId);
    return request;
}

std::optional<HttpRequest> buildRiskPresetRequest(const Credentials& credentials,
                                                  const QString& preset) {
    const std::optional<QUrl> base = wire::baseUrl(credentials.serverUrl);
    if (!base)
        return std::nullopt;
    HttpRequest request;
    request.method = "POST";
    request.url = wire::endpointUrl(*base, wire::kRiskPresetPath);
    request.headers = wire::riskPresetHeaders(credentials.apiKey, credentials.accountId);
    request.body = wire::riskPresetBody(credentials.accountId, preset);
    return request;
}

// What the user sees of an analyze reply and what the signal file gets, read on a worker unless
// the reply is small: the texts arrive already cut for display, so a huge reply costs the GUI
// thread nothing, and the reply itself is gone once this returns.
struct AnalyzeOutcome {
    QString text;
    QString signal; // as received
    QString rule;   // as received
    std::optional<QByteArray> fileWord;
};

AnalyzeOutcome readAnalyzeOutcome(const QByteArray& body, qint64 status) {
    const wire::AnalyzeReply reply = wire::readAnalyzeReply(body);
    return {status_text::analyze(reply, status), reply.signal,
            status_text::cutForDisplay(reply.ruleName), wire::signalFileWord(reply.signal)};
}

QString readRiskPresetText(const QByteArray& body, const QString& preset, qint64 status) {
    return status_text::riskPreset(preset, status, wire::readLotText(body));
}

} // namespace

TradeBridge::TradeBridge(QObject* parent)
    : TradeBridge(HttpClient::shared(), SignalFile(), std::chrono::system_clock::now, parent) {}

TradeBridge::TradeBridge(HttpClient& http, SignalFile signalFile, Clock clock, QObject* parent)
    : QObject(parent), m_http(http),
      m_signalDestinations(new SignalDestinations(QFile::encodeName(signalFile.path()), this)),
      m_clock(std::move(clock)), m_lastSignal(status_text::waiting()),
      m_registrySummary(status_text::registryNotLoaded()) {}

// Each coroutine holds a guard on the bridge: if the bridge is destroyed while a request is out,
// the call ends quietly when it resumes instead of touching freed memory.

QCoro::Task<> TradeBridge::sendFrame(QByteArray imageData, const Config& config,
                                     std::shared_ptr<FrameReply> reply, quint64 frameNumber) {
    if (frameNumber == 0)
        frameNumber = numberFrame();
    QPointer<TradeBridge> self(this);
    FrameOrder order = frameOrder(config);
    std::optional<HttpRequest> request;
    if (imageData.size() <= kBuildHereBytes) {
        request = frameRequest(order, imageData);
    } else {
        request = co_await onWorker(&frameRequest, order, imageData);
        if (!self)
            co_return;
    }
    std::optional<HttpResult> result;
    if (request) {
        QFuture<HttpResult> exchange = m_http.send(std::move(*request));
        result = co_await awaitFuture(std::move(exchange));
        if (!self)
            co_return;
    }
    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> answered =
        answerFrame(std::move(result), std::move(order.terminals), std::move(reply), frameNumber);
    co_await answered;
}

FrameOrder TradeBridge::frameOrder(const Config& config) const {
    return FrameOrder{
        &m_http, config.serverURL(), config.apiKey(), config.accountID(), config.terminalFolders(),
        m_clock};
}

std::optional<HttpRequest> frameRequest(const FrameOrder& order, const QByteArray& png) {
    const std::optional<QUrl> base = wire::baseUrl(order.serverUrl);
    if (!base || order.apiKey.isEmpty())
        return std::nullopt;
    const QByteArray boundary = wire::makeBoundary();
    HttpRequest request;
    request.method = "POST";
    request.url = wire::endpointUrl(*base, wire::kAnalyzePath);
    request.headers = wire::analyzeHeaders(order.apiKey, order.accountId, boundary);
    request.body =
        wire::analyzeBody(boundary, order.accountId, wire::captureTimeMs(order.clock()), png);
    return request;
}

QCoro::Task<> TradeBridge::answerFrame(std::optional<HttpResult> exchanged,
                                       QList<QByteArray> terminals,
                                       std::shared_ptr<FrameReply> reply, quint64 frameNumber,
                                       FileStep fileStep) {
    if (!reply)
        reply = std::make_shared<FrameReply>();
    // Whether this frame's outcome may be published now: none of a newer frame's has been.
    const auto takesTheWord = [this, frameNumber] {
        if (frameNumber <= m_newestPublished)
            return false;
        m_newestPublished = frameNumber;
        return true;
    };
    QPointer<TradeBridge> self(this);
    if (!exchanged) {
        reply->text = status_text::missingUrlOrKey();
        reply->current = takesTheWord();
        if (reply->current)
            setLastSignal(reply->text);
        co_return;
    }
    HttpResult result = std::move(*exchanged);
    if (!result.replied) {
        reply->text = status_text::uploadError(result.errorText);
        reply->current = takesTheWord();
        if (reply->current)
            setLastSignal(reply->text);
        co_return;
    }

    AnalyzeOutcome outcome;
    if (result.body.size() <= kReadHereBytes) {
        outcome = readAnalyzeOutcome(result.body, result.status);
    } else {
        // Moved: the worker holds the only copy of the body and drops it when done.
        outcome = co_await onWorker(&readAnalyzeOutcome, std::move(result.body), result.status);
        if (!self)
            co_return;
    }
    *reply = FrameReply{true,         result.status, status_text::cutForDisplay(outcome.signal),
                        outcome.rule, outcome.text,  takesTheWord()};
    setFrames(m_frames + 1);
    if (reply->current)
        setLastHTTP(result.status);
    if (result.status == 200)
        setUploadsOK(m_uploadsOK + 1);
    if (!reply->current)
        co_return;
    setLastSignal(outcome.text, outcome.signal);

    // Queued on the writer thread in the order of publication: the file follows the frames.
    if (!outcome.fileWord)
        co_return;
    if (fileStep == FileStep::Started)
        m_signalDestinations->writeSoon(*outcome.fileWord, std::move(terminals));
    else
        co_await m_signalDestinations->write(*outcome.fileWord, std::move(terminals));
}

QCoro::Task<> TradeBridge::loadRegistry(const Config& config) {
    QPointer<TradeBridge> self(this);
    const Credentials credentials(config);
    std::optional<HttpRequest> request = co_await onWorker(&buildRegistryRequest, credentials);
    if (!self)
        co_return;
    if (!request) {
        setRegistrySummary(status_text::registryBadUrl());
        co_return;
    }

    HttpResult result = co_await awaitFuture(m_http.send(*request));
    if (!self)
        co_return;
    if (!result.replied) {
        setRegistrySummary(status_text::registryError(result.errorText));
        co_return;
    }
    wire::RegistryReply reply = co_await onWorker(&wire::readRegistryReply, std::move(result.body));
    if (self)
        setRegistrySummary(status_text::registry(result.status, reply));
}

QCoro::Task<> TradeBridge::setRiskPreset(const Config& config, QString preset) {
    QPointer<TradeBridge> self(this);
    const Credentials credentials(config);
    std::optional<HttpRequest> request =
        co_await onWorker(&buildRiskPresetRequest, credentials, preset);
    if (!self)
        co_return;
    if (!request) {
        setLastSignal(status_text::riskBadUrl());
        co_return;
    }

    HttpResult result = co_await awaitFuture(m_http.send(*request));
    if (!self)
        co_return;
    if (!result.replied) {
        setLastSignal(status_text::riskError(result.errorText));
        co_return;
    }
    const QString text =
        co_await onWorker(&readRiskPresetText, std::move(result.body), preset, result.status);
    if (self)
        setLastSignal(text);
}

void TradeBridge::setLastSignal(const QString& value, const QString& word) {
    m_lastSignal = value;
    m_lastSignalWord = word;
    Q_EMIT lastSignalChanged();
}

void TradeBridge::setLastHTTP(qint64 value) {
    m_lastHTTP = value;
    Q_EMIT lastHTTPChanged();
}

void TradeBridge::setFrames(qint64 value) {
    m_frames = value;
    Q_EMIT framesChanged();
}

void TradeBridge::setUploadsOK(qint64 value) {
    m_uploadsOK = value;
    Q_EMIT uploadsOKChanged();
}

void TradeBridge::setRegistrySummary(const QString& value) {
    m_registrySummary = value;
    Q_EMIT registrySummaryChanged();
}
