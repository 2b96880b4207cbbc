#include "capture/frame_reuse.h"

#include <cstring>

bool samePixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    if (a.constBits() == b.constBits())
        return true; // shared data
    const size_t rowBytes = (size_t(a.width()) * size_t(a.depth()) + 7) / 8;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0)
            return false;
    }
    return true;
}

std::variant<EncodedFrame, EncodeFailure> encodeOrReuse(const QImage& image,
                                                        const std::optional<EncodedFrame>& previous,
                                                        const PngEncoder& encode) {
    if (previous && !image.isNull() && samePixels(image, previous->image))
        return *previous;
    std::variant<QByteArray, EncodeFailure> encoded = encode(image);
    if (auto* failure = std::get_if<EncodeFailure>(&encoded))
        return *failure;
    return EncodedFrame{image, std::get<QByteArray>(std::move(encoded))};
}
