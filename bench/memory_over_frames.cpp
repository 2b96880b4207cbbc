#include "memory_over_frames.h"

#include "bridge/trade_bridge.h"
#include "capture/frame_reuse.h"
#include "png/png_encoder.h"
#include "resident_memory.h"

#include <QCoro/QCoroTask>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

MemoryFigures measureMemory(const Stage& stage, int frames) {
    const QSize size(640, 400);
    const QRectF rect = regionOf(size);
    TradeBridge bridge;
    MemoryFigures figures;
    figures.frames = frames;
    QList<double> ms;
    ms.reserve(frames);
    int failed = 0;
    const QList<int> checkpoints{1, 100, 1000, 2500, 5000, 7500, frames};
    QStringList shape;
    std::optional<EncodedFrame> previous;
    const PngEncoder encoder = [](const QImage& image) { return encodePng(image); };
    for (int frame = 1; frame <= frames; ++frame) {
        const qint64 start = nowNs();
        const GrabResult grabbed =
            QtConcurrent::run(&grabFrame, stage.source, stage.display, rect, size).result();
        if (const auto* image = std::get_if<QImage>(&grabbed)) {
            std::variant<EncodedFrame, EncodeFailure> encoded =
                QtConcurrent::run(&encodeOrReuse, *image, previous, encoder).result();
            if (auto* encodedFrame = std::get_if<EncodedFrame>(&encoded)) {
                previous = std::move(*encodedFrame);
                QCoro::waitFor(bridge.sendFrame(previous->png, *stage.config));
            } else {
                ++failed;
            }
        } else {
            ++failed;
        }
        ms.append(msSince(start));
        if (checkpoints.contains(frame)) {
            const qint64 rss = residentKb();
            shape.append(u"%1: %2"_s.arg(frame).arg(rss));
            if (frame == 100)
                figures.after100Kb = rss;
            if (frame == frames)
                figures.afterAllKb = rss;
        }
    }
    print(u"640x400 grab, encode and sendFrame back to back, %1 frames: %2; %3 answered 200%4"_s
              .arg(frames)
              .arg(describe(summarize(ms)))
              .arg(bridge.uploadsOK())
              .arg(failed ? u"; %1 grabs or encodings failed"_s.arg(failed) : QString()));
    print(u"  resident memory (VmRSS kB) after frame: %1"_s.arg(shape.join(u", "_s)));
    return figures;
}
