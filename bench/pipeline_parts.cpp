/*
 * Times the stages of a frame's way one by one: grab, encoding and upload, beside yardsticks such
 * as memcpy and Qt's own grab and PNG writer. measureParts passes the result of one stage to the
 * next, so the frame last grabbed is the one encoded, and the PNG last encoded is the one
 * uploaded. measurePacedPartsCpu instead runs the three in a row with pauses between, and counts
 * CPU only.
 */
#include "pipeline_parts.h"

#include "bridge/http_client.h"
#include "bridge/trade_bridge.h"
#include "png/png_encoder.h"
#include "screen/x11/x11_screen_source.h"

#include <QBuffer>
#include <QCoro/QCoroTask>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

QByteArray measureParts(const Stage& stage, SizeFigures& figures, int runs) {
    const QString size = sizeText(figures.size);
    const QRectF rect = regionOf(figures.size);

    QImage frame;
    QString grabProblem;
    const double grabCpuStart = preciseProcessCpuMs();
    figures.grab = timeRuns(runs, [&] {
        GrabResult grabbed = stage.source->grab(stage.display, rect, figures.size);
        // Moving the image out keeps the last good frame for the stages below without another copy
        // of its pixels.
        if (auto* image = std::get_if<QImage>(&grabbed))
            frame = std::move(*image);
        else
            grabProblem = std::get<ScreenError>(grabbed).description;
    });
    // grabProblem is never cleared, so one failed grab among many is enough to drop this size, and
    // the caller gets an empty array.
    if (!grabProblem.isEmpty()) {
        figures.grab.reset();
        print(u"%1 grab failed, no figures at this size: %2"_s.arg(size, grabProblem));
        return {};
    }
    // The CPU clock spans the whole timeRuns call, so the divisor counts one call beyond runs: at
    // 50 runs the total is divided by 51.
    figures.grabCpuMs = (preciseProcessCpuMs() - grabCpuStart) / (runs + 1);
    const bool shared = stage.x11->usesSharedMemory();
    print(u"%1 grab (X11ScreenSource, %2): %3"_s.arg(size, shared ? u"MIT-SHM"_s : u"GetImage"_s,
                                                     describe(figures.grab)));
    // Both sides are brought to RGB32, so that a mere difference of format does not count as
    // different pixels. A mismatch is only noted, and the measuring goes on.
    const QImage expected = stage.screen.copy(rect.toRect()).convertToFormat(QImage::Format_RGB32);
    if (frame.convertToFormat(QImage::Format_RGB32) != expected)
        print(
            u"%1 note: the grabbed pixels differ from the chart painted on the screen"_s.arg(size));

    QScreen* screen = QGuiApplication::primaryScreen();
    QSize qtSize;
    // grabWindow takes logical coordinates: at a device pixel ratio of 2, asking for 640x400 gives
    // 1280x800 pixels. Hence the size printed with the figure, which shows whether the two grabs
    // moved the same amount.
    figures.qtGrab = timeRuns(runs, [&] {
        qtSize = screen
                     ->grabWindow(0, int(kRegionX), int(kRegionY), figures.size.width(),
                                  figures.size.height())
                     .size();
    });
    print(u"%1 QScreen::grabWindow of the same rectangle: %2 (gives %3)"_s.arg(
        size, describe(figures.qtGrab), sizeText(qtSize)));

    const qsizetype bytes = frame.sizeInBytes();
    QByteArray copy(bytes, '\0'); // touched once, so page faults stay out of the figure
    // Reading a copied byte into a volatile gives the copy a visible effect, so the compiler
    // cannot drop the memcpy being timed.
    volatile char sink = 0;
    figures.memcpy = timeRuns(runs * 2, [&] {
        std::memcpy(copy.data(), frame.constBits(), size_t(bytes));
        sink = copy[bytes / 2];
    });
    print(u"%1 memcpy of the frame's %2 bytes: %3"_s.arg(size).arg(bytes).arg(
        describe(figures.memcpy)));
    // What a grab pays besides moving pixels: a new picture to fill (its pages touched for the
    // first time) and the X requests themselves, which cost the same for a single pixel.
    const std::optional<Stats> freshCopy = timeRuns(runs, [&] {
        // Allocated inside the timed call on purpose, as the cost of the new picture is part of
        // what is measured here.
        QImage target(frame.size(), frame.format());
        std::memcpy(target.bits(), frame.constBits(), size_t(bytes));
        sink = char(target.constBits()[bytes / 2]);
    });
    Q_UNUSED(sink);
    print(u"%1 memcpy into a newly allocated QImage: %2"_s.arg(size, describe(freshCopy)));
    const std::optional<Stats> pixel = timeRuns(runs, [&] {
        stage.source->grab(stage.display, QRectF(kRegionX, kRegionY, 1, 1), QSize(1, 1));
    });
    print(u"%1 grab of a 1x1 rectangle (the X round trips alone): %2"_s.arg(size, describe(pixel)));

    QByteArray png;
    const double encodeCpuStart = preciseProcessCpuMs();
    figures.encode = timeRuns(runs, [&] { png = std::get<QByteArray>(encodePng(frame)); });
    figures.encodeCpuMs = (preciseProcessCpuMs() - encodeCpuStart) / (runs + 1);
    print(u"%1 encodePng (its default settings): %2; %3 bytes"_s.arg(size, describe(figures.encode),
                                                                     QString::number(png.size())));

    QByteArray qtPng;
    // A quarter of the runs but at least 10: 100 become 25, and 20 become 10.
    figures.qtEncode = timeRuns(std::max(10, runs / 4), [&] {
        qtPng.clear();
        QBuffer buffer(&qtPng);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "PNG");
    });
    print(u"%1 QImage::save \"PNG\" at its defaults: %2; %3 bytes"_s.arg(
        size, describe(figures.qtEncode), QString::number(qtPng.size())));

    // The upload as the service makes it: request built on a worker, the exchange on the HTTP
    // client's thread, the reply read and the signal file written.
    TradeBridge bridge;
    const double uploadCpuStart = preciseProcessCpuMs();
    // waitFor runs an event loop until the coroutine is done, so one upload ends before the next
    // begins.
    figures.upload = timeRuns(runs, [&] { QCoro::waitFor(bridge.sendFrame(png, *stage.config)); });
    figures.uploadCpuMs = (preciseProcessCpuMs() - uploadCpuStart) / (runs + 1);
    // The bridge is new, so its counter holds these uploads alone. With 50 runs, 51 are expected,
    // and 49 answered 200 leave 2 to report.
    const qint64 notOk = (runs + 1) - bridge.uploadsOK();
    print(u"%1 upload, TradeBridge::sendFrame to its reply and signal file: %2%3"_s.arg(
        size, describe(figures.upload),
        notOk ? u"; %1 uploads not answered 200, last: %2"_s.arg(notOk).arg(bridge.lastSignal())
              : QString()));

    // The exchange alone: one prepared request through the libcurl client and back.
    const HttpRequest request = analyzeRequest(stage, png);
    int exchangeNotOk = 0;
    figures.exchange = timeRuns(runs, [&] {
        const HttpResult result = HttpClient::shared().send(request).result();
        if (!result.replied || result.status != 200)
            ++exchangeNotOk;
    });
    print(u"%1 upload, the HTTP exchange alone (HttpClient, %2 bytes): %3%4"_s.arg(
        size, QString::number(request.body.size()), describe(figures.exchange),
        exchangeNotOk ? u"; %1 not answered 200"_s.arg(exchangeNotOk) : QString()));
    return png;
}

// Averages the CPU of whole cycles with a pause before each, unlike the tight loops of
// measureParts. A cycle whose grab or encoding fails adds to neither cpu nor done, so the average
// covers only frames that reached the upload; if there were none, nothing is returned.
std::optional<double> measurePacedPartsCpu(const Stage& stage, QSize size, int cycles) {
    TradeBridge bridge;
    double cpu = 0;
    int done = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        waitOnEvents(100ms);
        // Read after the pause, so events handled while waiting are not charged to the frame. The
        // process clock is used because the exchange runs on the HTTP client's thread, which this
        // thread's clock would miss.
        const double start = preciseProcessCpuMs();
        const GrabResult grabbed = grabFrame(stage.source, stage.display, regionOf(size), size);
        const auto* image = std::get_if<QImage>(&grabbed);
        if (!image)
            continue;
        const auto png = encodePng(*image);
        if (const auto* bytes = std::get_if<QByteArray>(&png)) {
            QCoro::waitFor(bridge.sendFrame(*bytes, *stage.config));
            cpu += preciseProcessCpuMs() - start;
            ++done;
        }
    }
    if (done == 0)
        return std::nullopt;
    const double perCycle = cpu / done;
    print(u"%1 grab + encode + upload on this thread, 100 ms apart: %2 ms CPU per frame over %3"_s
              .arg(sizeText(size), number(perCycle))
              .arg(done));
    return perCycle;
}
