#include "local_analysis_server.h"

#include "built_in_answers.h"
#include "fault_injector.h"
#include "frame_folder.h"
#include "http_front_end.h"

#include <QQueue>
#include <optional>

using namespace Qt::StringLiterals;

struct LocalAnalysisServer::Impl {
    explicit Impl(const LocalServerOptions& options)
        : keepRequests(options.keepRequests), builtIn(options.requiredApiKey, options.signalCycle),
          faults(options.faultPercent, options.faultSeed, options.stallDelay) {
        if (!options.framesFolder.isEmpty())
            frames.emplace(options.framesFolder);
    }

    static bool isAnalyze(const QByteArray& path) { return path.endsWith("/sovra/analyze"); }

    const bool keepRequests;
    BuiltInAnswers builtIn;
    FaultInjector faults;
    AnalyzeTally tally;
    std::optional<FrameFolder> frames;
    QQueue<ScriptedReply> scripted;
    Answerer answerer;
    QList<ReceivedRequest> received;
    // Last, so it goes first: no request can reach the members above while they are destroyed.
    std::unique_ptr<HttpFrontEnd> http;
};

LocalAnalysisServer::LocalAnalysisServer(LocalServerOptions options, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(options)) {
    d->http = std::make_unique<HttpFrontEnd>(
        [this](const ReceivedRequest& request) {
            if (d->keepRequests)
                d->received.append(request);
            const bool analyze = Impl::isAnalyze(request.path);
            if (analyze)
                ++d->tally.received;
            Q_EMIT requestReceived(request);

            if (d->frames && d->builtIn.keyAccepted(request)) {
                if (const std::optional<QByteArray> png = BuiltInAnswers::chartImage(request))
                    d->frames->keep(*png);
            }
            std::optional<ScriptedReply> decided;
            if (d->answerer)
                decided = d->answerer(request);
            if (!decided && d->scripted.isEmpty()) {
                HttpAnswer answer = d->builtIn.answer(request);
                return analyze ? d->faults.apply(std::move(answer)) : answer;
            }
            const ScriptedReply reply = decided ? *decided : d->scripted.dequeue();
            HttpAnswer answer{reply.status, reply.body, reply.contentType, {}, reply.delay};
            answer.fault = reply.fault;
            return answer;
        },
        options.logRequests,
        [this](const QByteArray& path, const HttpAnswer& answer, bool complete) {
            if (!Impl::isAnalyze(path))
                return;
            if (complete) {
                ++d->tally.answered;
                if (answer.status == 200)
                    ++d->tally.answeredOk;
            } else if (answer.fault != AnswerFault::None) {
                ++d->tally.faulted;
            } else {
                ++d->tally.clientGone;
            }
        });
}

LocalAnalysisServer::~LocalAnalysisServer() = default;

bool LocalAnalysisServer::listen(quint16 port) {
    return d->http->listenOnLoopback(port);
}

quint16 LocalAnalysisServer::port() const {
    return d->http->port();
}

QUrl LocalAnalysisServer::baseUrl() const {
    return QUrl(u"http://127.0.0.1:%1/"_s.arg(port()));
}

void LocalAnalysisServer::enqueueReply(const ScriptedReply& reply) {
    d->scripted.enqueue(reply);
}

void LocalAnalysisServer::setAnswerer(Answerer answerer) {
    d->answerer = std::move(answerer);
}

std::optional<QByteArray> LocalAnalysisServer::chartImageOf(const ReceivedRequest& request) {
    return BuiltInAnswers::chartImage(request);
}

QList<ReceivedRequest> LocalAnalysisServer::received() const {
    return d->received;
}

void LocalAnalysisServer::clearReceived() {
    d->received.clear();
}

AnalyzeTally LocalAnalysisServer::analyzeTally() const {
    return d->tally;
}

qint64 LocalAnalysisServer::connectionsAccepted() const {
    return d->http->connections();
}
