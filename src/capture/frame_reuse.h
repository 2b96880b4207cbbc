#pragma once

#include "png/png_encoder.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <functional>
#include <optional>
#include <variant>

// Turns a picture into one complete PNG. The capture controller takes one so that tests can count
// the encodes it makes; encodePng is the one the program uses.
using PngEncoder = std::function<std::variant<QByteArray, EncodeFailure>(const QImage&)>;

// A grabbed frame and the PNG bytes it encoded to.
struct EncodedFrame {
    QImage image;
    QByteArray png;
};

// Whether a and b have the same size, pixel format and pixel bytes; the padding at the end of a
// row is not compared.
bool samePixels(const QImage& a, const QImage& b);

// Runs on a worker. Between two price ticks a chart does not change, so a frame whose pixels equal
// previous's takes previous's bytes (exactly what a fresh encode gives) instead of being encoded
// again; any other frame is encoded with encode.
std::variant<EncodedFrame, EncodeFailure> encodeOrReuse(const QImage& image,
                                                        const std::optional<EncodedFrame>& previous,
                                                        const PngEncoder& encode);

// The last frame a chart encoded, whose bytes an identical next frame reuses: one is kept, read
// and replaced by the thread that encodes.
class PreviousFrame {
public:
    std::optional<EncodedFrame> get() const {
        QMutexLocker lock(&m_mutex);
        return m_frame;
    }
    void set(const EncodedFrame& frame) {
        QMutexLocker lock(&m_mutex);
        m_frame = frame;
    }

private:
    mutable QMutex m_mutex;
    std::optional<EncodedFrame> m_frame;
};
