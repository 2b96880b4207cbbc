#include "core/block_pool.h"

#include <QMutex>
#include <cstdlib>
#include <vector>

struct BlockPool::State {
    explicit State(int keep) : keep(keep) {}

    const int keep;
    QMutex mutex;
    size_t bytes = 0; // the size of the blocks held
    std::vector<void*> unused;

    ~State() { freeUnused(); }

    void freeUnused() {
        for (void* block : unused)
            std::free(block);
        unused.clear();
    }

    // An unused block when there is one of that size. Blocks of another size are let go: the
    // sizes asked for change only when the picture's size does.
    void* acquire(size_t wanted) {
        {
            QMutexLocker lock(&mutex);
            if (wanted != bytes) {
                freeUnused();
                bytes = wanted;
            }
            if (!unused.empty()) {
                void* block = unused.back();
                unused.pop_back();
                return block;
            }
        }
        return std::malloc(wanted);
    }

    void release(void* block, size_t size) {
        {
            QMutexLocker lock(&mutex);
            if (size == bytes && unused.size() < size_t(keep)) {
                unused.push_back(block);
                return;
            }
        }
        std::free(block);
    }
};

void BlockPool::GiveBack::operator()(uchar* block) const {
    if (block)
        state->release(block, bytes);
}

BlockPool::BlockPool(int keep) : m_state(std::make_shared<State>(keep)) {}

BlockPool::Block BlockPool::take(size_t bytes) {
    if (bytes == 0)
        return Block(nullptr, GiveBack{m_state, 0});
    return Block(static_cast<uchar*>(m_state->acquire(bytes)), GiveBack{m_state, bytes});
}

int BlockPool::held() const {
    QMutexLocker lock(&m_state->mutex);
    return int(m_state->unused.size());
}

void BlockPool::releaseUnused() {
    QMutexLocker lock(&m_state->mutex);
    m_state->freeUnused();
}
