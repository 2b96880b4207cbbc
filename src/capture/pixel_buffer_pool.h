#pragma once

#include <QImage>
#include <QSize>
#include <memory>

// Memory for grabbed pictures that outlives the pictures. The C library maps every block of 4 MiB
// or more afresh and unmaps it when freed (see returnLargeBlocksToTheSystem), so a new 1920x1080
// picture at every tick would fault its 8 MB in page by page, which costs more than reading the
// screen. A picture from here hands its memory back to the pool when its last copy goes away, on
// whatever thread that is, and the next picture of the same size reuses it. At most keep unused
// buffers are held, all of the size last asked for: memory stays flat whatever the pictures'
// sizes and lifetimes.
class PixelBufferPool {
public:
    explicit PixelBufferPool(int keep = 2);

    // A picture of size in a format of 32 bits a pixel, its rows packed, its pixels undefined; a
    // null picture when memory is short or the size is empty or too large. It owns its memory
    // alone: writing to it never copies.
    QImage take(QSize size, QImage::Format format);

    // How many unused buffers are held.
    int held() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
