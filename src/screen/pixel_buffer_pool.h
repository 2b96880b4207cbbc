#pragma once

#include "core/block_pool.h"

#include <QImage>
#include <QSize>

// Pictures whose memory comes from a BlockPool and goes back to it when the last copy of the
// picture goes away, so that a large region's grab writes into pages already mapped. One unused
// buffer is enough for a capture: while a grab is written, the frame before it is still held (to
// be compared with), and the one before that has been let go.
class PixelBufferPool {
public:
    explicit PixelBufferPool(int keep = 1) : m_blocks(keep) {}

    // A picture of size in a format of 32 bits a pixel, its rows packed, its pixels undefined; a
    // null picture when memory is short or the size is empty or too large. It owns its memory
    // alone: writing to it never copies.
    QImage take(QSize size, QImage::Format format);

    // How many unused buffers are held.
    int held() const { return m_blocks.held(); }
    // Frees them (see BlockPool::releaseUnused).
    void releaseUnused() { m_blocks.releaseUnused(); }

private:
    BlockPool m_blocks;
};
