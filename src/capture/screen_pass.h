#pragma once

#include "bridge/http_request.h"
#include "bridge/trade_bridge.h"
#include "capture/frame_reuse.h"
#include "capture/target_grab.h"

#include <QList>
#include <functional>
#include <memory>
#include <optional>

class ChartLane;

// What a tick's grab brought: the encoded frame, or none and the message for the window (empty
// when the window is to stay as it is) with the console's line for why (empty when nothing
// failed), and what the grab saw and learnt of the target.
struct TickOutcome {
    std::optional<EncodedFrame> frame;
    QString errorMessage;
    QString failureLine;
    Sight sight;
    std::optional<WindowIdentity> anchor;
    QString anchorNote;
};

// What the screen and network threads tell a chart's capture loop of one tick, on the loop's
// thread: once when the cycle ends (no frame, nothing to upload, or the reply came), and before
// that, as soon as the grab is done, only when the outcome has news (a change of sight, an error,
// a failure, a window learnt).
struct TickReport {
    TickOutcome outcome;
    bool outcomeTold = false; // an earlier report of this tick carried the outcome
    bool ends = false;        // the cycle ends with this report
    bool uploaded = false;    // the frame went to the server (result: its exchange)
    // None with uploaded: the settings made no request (no usable URL or key).
    std::optional<HttpResult> result;
    QList<QByteArray> terminals; // where the signal file goes besides, as the frame's order named
    qint64 sentUtcMs = 0;        // when the request was handed to the network thread
};

// One chart's part of a screen pass.
struct ChartGrab {
    std::shared_ptr<ScreenSource> source;
    CaptureTarget target;
    bool coverBlocks = false;
    PngEncoder encoder;
    std::shared_ptr<ChartLane> lane;
    // How to upload the frame; none: it is not uploaded (the settings are gone).
    std::optional<FrameOrder> order;
    // The first tick of a run: what it sees is always told at once.
    bool fresh = false;
    std::function<void(TickReport)> report; // run on the lane's owner thread
};

// Grabs every chart of grabs on the screen thread in one queued job, in order: each grab
// encoded there (or its PNG reused) and its request handed straight to the network thread, so
// that the frame's bytes reach the HTTP client without a trip through another thread; each
// chart's report goes back to its own loop. Returns at once.
void runScreenPass(QList<ChartGrab> grabs);
