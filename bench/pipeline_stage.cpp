/*
 * Prepares what the measurements share: the capture rectangle at its fixed corner, a grab that a
 * worker can run, and an analyze request made with the bridge's own wire functions.
 */
#include "pipeline_stage.h"

#include "bridge/wire_format.h"

#include <chrono>

QRectF regionOf(QSize size) {
    return QRectF(kRegionX, kRegionY, size.width(), size.height());
}

GrabResult grabFrame(std::shared_ptr<ScreenSource> source, DisplayInfo display, QRectF rect,
                     QSize pixelSize) {
    return source->grab(display, rect, pixelSize);
}

HttpRequest analyzeRequest(const Stage& stage, const QByteArray& png) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(stage.analyzeUrl);
    // The same boundary goes into headers and body, as the receiver splits the multipart body at
    // the one its header names.
    const QByteArray boundary = wire::makeBoundary();
    const QString account = QString::fromLatin1(kAccount);
    request.headers = wire::analyzeHeaders(stage.apiKey, account, boundary);
    request.body = wire::analyzeBody(boundary, account,
                                     wire::captureTimeMs(std::chrono::system_clock::now()), png);
    return request;
}
