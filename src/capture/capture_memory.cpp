#include "capture/capture_memory.h"

#include "capture/screen_thread.h"
#include "png/png_encoder.h"
#include "screen/screen_source.h"

#include <QThreadPool>

void releaseCaptureMemory(std::shared_ptr<ScreenSource> source) {
    // Freeing a few large blocks never blocks for long.
    screenThread().start([source = std::move(source)] {
        source->releaseUnusedMemory();
        releaseEncoderMemory();
    });
}
