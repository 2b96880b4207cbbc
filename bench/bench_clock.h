#pragma once

#include <QtGlobal>
#include <chrono>

// The clocks the benchmarks read: one monotonic clock for every thread, started at the first call
// of nowNs(), and this process's CPU time.
qint64 nowNs();
double msSince(qint64 startNs);

// CPU time of this process so far, all threads, from /proc/self/stat (utime + stime, in 10 ms
// clock ticks); 0 when it cannot be read.
double processCpuMs();

// The same quantity from the kernel's precise clock: /proc is too coarse for a part that costs a
// tenth of a millisecond.
double preciseProcessCpuMs();

// CPU time of the calling thread so far.
double threadCpuMs();

// Runs this thread's event loop for time, so that queued work and timers get their turn.
void waitOnEvents(std::chrono::milliseconds time);
