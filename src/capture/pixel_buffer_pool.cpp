#include "capture/pixel_buffer_pool.h"

#include <QMutex>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

struct PixelBufferPool::State {
    explicit State(int keep) : keep(keep) {}

    const int keep;
    QMutex mutex;
    size_t bytes = 0; // the size of the buffers held
    std::vector<void*> unused;

    ~State() {
        for (void* buffer : unused)
            std::free(buffer);
    }

    // A buffer of bytes: an unused one when there is one of that size. Buffers of another size are
    // let go, since pictures change size only when the region does.
    void* acquire(size_t wanted) {
        {
            QMutexLocker lock(&mutex);
            if (wanted != bytes) {
                for (void* buffer : unused)
                    std::free(buffer);
                unused.clear();
                bytes = wanted;
            }
            if (!unused.empty()) {
                void* buffer = unused.back();
                unused.pop_back();
                return buffer;
            }
        }
        return std::malloc(wanted);
    }

    void release(void* buffer, size_t size) {
        {
            QMutexLocker lock(&mutex);
            if (size == bytes && unused.size() < size_t(keep)) {
                unused.push_back(buffer);
                return;
            }
        }
        std::free(buffer);
    }

    // What a picture's cleanup needs: the pool, kept alive by the picture, and its buffer.
    struct Lease {
        std::shared_ptr<State> state;
        void* buffer;
        size_t bytes;
    };

    static void giveBack(void* info) {
        auto* lease = static_cast<Lease*>(info);
        lease->state->release(lease->buffer, lease->bytes);
        delete lease;
    }
};

PixelBufferPool::PixelBufferPool(int keep) : m_state(std::make_shared<State>(keep)) {}

QImage PixelBufferPool::take(QSize size, QImage::Format format) {
    if (size.isEmpty())
        return {};
    const size_t rowBytes = size_t(size.width()) * 4;
    if (rowBytes > size_t(std::numeric_limits<qsizetype>::max()) / size_t(size.height()))
        return {};
    const size_t bytes = rowBytes * size_t(size.height());
    void* buffer = m_state->acquire(bytes);
    if (!buffer)
        return {};
    auto* lease = new (std::nothrow) State::Lease{m_state, buffer, bytes};
    if (!lease) {
        m_state->release(buffer, bytes);
        return {};
    }
    QImage image(static_cast<uchar*>(buffer), size.width(), size.height(), qsizetype(rowBytes),
                 format, &State::giveBack, lease);
    if (image.isNull()) // Qt refused the size or format and never calls the cleanup
        State::giveBack(lease);
    return image;
}

int PixelBufferPool::held() const {
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->unused.size());
}
