/*
 * Sends frames through the service's cycle back to back and notes the resident memory at chosen
 * frames, so that growth between frame 100 and the last can be seen. One bridge and one previous
 * frame live through the whole loop, so whatever they hold on to shows up in the readings.
 */
#include "memory_over_frames.h"

#include "bridge/trade_bridge.h"
#include "resident_memory.h"
#include "service_cpu.h"

using namespace Qt::StringLiterals;

MemoryFigures measureMemory(const Stage& stage, int frames) {
    const QSize size(640, 400);
    TradeBridge bridge;
    MemoryFigures figures;
    figures.frames = frames;
    QList<double> ms;
    ms.reserve(frames);
    int failed = 0;
    // Checkpoints beyond frames are never reached. With fewer than 100 frames after100Kb stays 0;
    // with exactly 100 both figures take the same reading.
    const QList<int> checkpoints{1, 100, 1000, 2500, 5000, 7500, frames};
    QStringList shape;
    std::optional<EncodedFrame> previous;
    for (int frame = 1; frame <= frames; ++frame) {
        const qint64 start = nowNs();
        // A failed cycle is counted but does not end the loop, and its time still goes into ms.
        if (!runServiceCycle(stage, size, bridge, previous))
            ++failed;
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
