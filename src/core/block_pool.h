#pragma once

#include <QtGlobal>
#include <cstddef>
#include <memory>

// Large blocks of memory that are reused rather than freed. The C library maps every block of
// 4 MiB or more afresh and unmaps it when freed (see returnLargeBlocksToTheSystem), so a buffer
// of a 1920x1080 frame allocated at every tick would fault its pages in one by one, which costs
// more than the work done in it. A block taken from here goes back to the pool when released, on
// whatever thread that is, and the next block of the same size reuses it. At most keep unused
// blocks are held, all of the size last asked for: memory stays flat whatever the sizes and
// lifetimes. Thread-safe; blocks may outlive the pool.
class BlockPool {
public:
    struct State;
    struct GiveBack {
        std::shared_ptr<State> state;
        size_t bytes = 0;
        void operator()(uchar* block) const;
    };
    using Block = std::unique_ptr<uchar[], GiveBack>;

    explicit BlockPool(int keep = 1);

    // size bytes, their content undefined; null when memory is short or bytes is 0.
    Block take(size_t bytes);

    // How many unused blocks are held.
    int held() const;

    // Frees the unused blocks, as when no more are wanted for a while; blocks in use still come
    // back to be held.
    void releaseUnused();

private:
    std::shared_ptr<State> m_state;
};
