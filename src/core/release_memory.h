#pragma once

// Makes the C library hand blocks of more than 4 MiB back to the system as soon as they are
// freed, and trim its heaps when more than 4 MiB lie free at their top. By default glibc raises
// both thresholds with every large block freed, up to 32 and 64 MiB, and then keeps such blocks
// in its per-thread arenas, so one burst of large replies from a broken server would leave the
// resident size at its peak for good. Fixed at 4 MiB, everyday frames (a 640×400 region is 1 MB)
// still reuse their memory without a trip to the kernel. Call once at start, before any thread is
// started. Does nothing where the C library has no such settings.
void returnLargeBlocksToTheSystem();
