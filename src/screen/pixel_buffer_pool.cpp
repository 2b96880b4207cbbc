#include "screen/pixel_buffer_pool.h"

#include <limits>
#include <new>

namespace {

// A picture's cleanup: the block goes back to its pool.
void giveBack(void* info) {
    delete static_cast<BlockPool::Block*>(info);
}

} // namespace

QImage PixelBufferPool::take(QSize size, QImage::Format format) {
    if (size.isEmpty())
        return {};
    const size_t rowBytes = size_t(size.width()) * 4;
    if (rowBytes > size_t(std::numeric_limits<qsizetype>::max()) / size_t(size.height()))
        return {};
    BlockPool::Block block = m_blocks.take(rowBytes * size_t(size.height()));
    if (!block)
        return {};
    auto* held = new (std::nothrow) BlockPool::Block(std::move(block));
    if (!held)
        return {};
    QImage image(held->get(), size.width(), size.height(), qsizetype(rowBytes), format, &giveBack,
                 held);
    if (image.isNull()) // Qt refused the size or format and never calls the cleanup
        giveBack(held);
    return image;
}
