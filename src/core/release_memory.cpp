/*
 * Fixes two glibc allocator thresholds at 4 MiB; elsewhere the function is empty.
 */
#include "core/release_memory.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

void returnLargeBlocksToTheSystem() {
#if defined(__GLIBC__) && defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    constexpr int kThreshold = 4 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
    mallopt(M_TRIM_THRESHOLD, kThreshold);
#endif
}
