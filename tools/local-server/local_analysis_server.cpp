#include "local_analysis_server.h"

#include "built_in_answers.h"
#include "frame_folder.h"
#include "http_front_end.h"

#include <QQueue>
#include <optional>

using namespace Qt::StringLiterals;

struct LocalAnalysisServer::Impl {
    explicit Impl(const LocalServerOptions& options)
        : builtIn(options.requiredApiKey, options.signalCycle) {
        if (!options.framesFolder.isEmpty())
            frames.emplace(options.framesFolder);
    }

    BuiltInAnswers builtIn;
    std::optional<FrameFolder> frames;
    QQueue<ScriptedReply> scripted;
    QList<ReceivedRequest> received;
    // Last, so it goes first: no request can reach the members above while they are destroyed.
    std::unique_ptr<HttpFrontEnd> http;
};

LocalAnalysisServer::LocalAnalysisServer(LocalServerOptions options, QObject* parent)
    : QObject(parent), d(std::make_unique<Impl>(options)) {
    d->http = std::make_unique<HttpFrontEnd>(
        [this](const ReceivedRequest& request) {
            d->received.append(request);
            Q_EMIT requestReceived(request);

            if (d->frames && d->builtIn.keyAccepted(request)) {
                if (const std::optional<QByteArray> png = BuiltInAnswers::chartImage(request))
                    d->frames->keep(*png);
            }
            if (d->scripted.isEmpty())
                return d->builtIn.answer(request);
            const ScriptedReply reply = d->scripted.dequeue();
            return HttpAnswer{reply.status, reply.body, reply.contentType, {}, reply.delay};
        },
        options.logRequests);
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

QList<ReceivedRequest> LocalAnalysisServer::received() const {
    return d->received;
}

void LocalAnalysisServer::clearReceived() {
    d->received.clear();
}
