#pragma once

#include "bench_stats.h"
#include "bridge/http_client.h"
#include "screen/screen_source.h"
#include "settings/config.h"

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

class X11ScreenSource;

// What every measurement of a frame's road works against, and the figures it gathers at one size.

// Every grab starts here, the default capture region's top-left corner.
inline constexpr double kRegionX = Config::kDefaultRegionX;
inline constexpr double kRegionY = Config::kDefaultRegionY;
inline constexpr char kAccount[] = "bench-account";

struct Stage {
    std::shared_ptr<ScreenSource> source; // the X11 source, shared memory when offered
    const X11ScreenSource* x11 = nullptr; // the same
    DisplayInfo display;
    Config* config = nullptr;
    QString analyzeUrl;
    QString apiKey;
    QImage screen; // the chart as painted on the screen
};

struct SizeFigures {
    QSize size;
    std::optional<Stats> grab, qtGrab, memcpy, encode, qtEncode, upload, exchange, frame;
    // Process CPU per run of the grab, the encoding and the upload, each measured alone (precise
    // clock).
    std::optional<double> grabCpuMs, encodeCpuMs, uploadCpuMs;
    // MIT-SHM into a segment and nothing more, and the program's grab taken in turn with it.
    std::optional<Stats> bareGrab, grabBesideBare;
    std::optional<Stats> importCurl, maimCurl;
    std::optional<double> stallMs;
};

// The rectangle of a grab of size at the region's corner.
QRectF regionOf(QSize size);

// A grab as a worker makes it, a free function so that it can be handed to QtConcurrent::run.
GrabResult grabFrame(std::shared_ptr<ScreenSource> source, DisplayInfo display, QRectF rect,
                     QSize pixelSize);

// The analyze request the bridge makes of png, captured now, for an HTTP client to send.
HttpRequest analyzeRequest(const Stage& stage, const QByteArray& png);
