#include "capture/screen_pass.h"

#include "bridge/http_client.h"
#include "capture/chart_lane.h"
#include "capture/screen_thread.h"

#include <QDateTime>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace {

void tell(const ChartGrab& grab, TickReport report) {
    grab.lane->post([done = grab.report, report = std::move(report)] { done(report); });
}

// On the screen thread: the frame of outcome, reused or encoded, or the failure in its place.
void encodeInto(TickOutcome& outcome, const QImage& image, ChartLane& lane,
                const PngEncoder& encoder) {
    std::variant<EncodedFrame, EncodeFailure> encoded =
        encodeOrReuse(image, lane.previous.get(), encoder);
    if (auto* frame = std::get_if<EncodedFrame>(&encoded)) {
        lane.previous.set(*frame); // a failed grab or encoding leaves the previous frame alone
        outcome.frame = std::move(*frame);
        return;
    }
    outcome.failureLine = std::get<EncodeFailure>(encoded) == EncodeFailure::Conversion
                              ? u"Failed to convert image"_s
                              : u"Failed to convert to PNG"_s;
}

// Whether outcome says anything the chart's loop does not know from the last grab.
bool hasNews(const TickOutcome& outcome, const ChartGrab& grab) {
    const ChartLane& lane = *grab.lane;
    return grab.fresh || !outcome.frame || !outcome.errorMessage.isEmpty() ||
           !outcome.failureLine.isEmpty() || outcome.anchor || outcome.sight.newId ||
           !(outcome.sight == lane.lastSight) || grab.coverBlocks != lane.lastCoverBlocks ||
           lane.lastFailed;
}

void runChartGrab(const ChartGrab& grab) {
    ChartLane& lane = *grab.lane;
    Grabbed grabbed = grabTarget(grab.source, grab.target, grab.coverBlocks);
    lane.isCapturing.store(false); // the next tick may grab while this frame goes on
    TickReport report;
    TickOutcome& outcome = report.outcome;
    outcome.errorMessage = std::move(grabbed.errorMessage);
    outcome.failureLine = std::move(grabbed.failureLine);
    outcome.sight = std::move(grabbed.sight);
    outcome.anchor = std::move(grabbed.anchor);
    outcome.anchorNote = std::move(grabbed.anchorNote);
    if (grabbed.image)
        encodeInto(outcome, *grabbed.image, lane, grab.encoder);

    const bool news = hasNews(outcome, grab);
    lane.lastSight = outcome.sight;
    lane.lastCoverBlocks = grab.coverBlocks;
    lane.lastFailed = !outcome.frame;
    if (!outcome.frame || !grab.order) {
        report.ends = true;
        tell(grab, std::move(report));
        return;
    }
    if (news) {
        TickReport early;
        early.outcome = outcome;
        tell(grab, std::move(early));
        report.outcomeTold = true;
    }

    report.ends = true;
    report.uploaded = true;
    report.terminals = grab.order->terminals;
    report.sentUtcMs = QDateTime::currentMSecsSinceEpoch();
    std::optional<HttpRequest> request = frameRequest(*grab.order, outcome.frame->png);
    if (!request) {
        tell(grab, std::move(report));
        return;
    }
    QFuture<HttpResult> exchange = grab.order->http->send(std::move(*request));
    // Told from the network thread the moment the reply is in: straight back to the loop.
    exchange.then(QtFuture::Launch::Sync,
                  [grab, report = std::move(report)](const HttpResult& result) mutable {
                      report.result = result;
                      tell(grab, std::move(report));
                  });
}

} // namespace

void runScreenPass(QList<ChartGrab> grabs) {
    screenThread().start([grabs = std::move(grabs)] {
        for (const ChartGrab& grab : grabs)
            runChartGrab(grab);
    });
}
