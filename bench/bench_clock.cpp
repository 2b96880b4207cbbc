/*
 * Gives the benchmarks elapsed time from one shared timer and CPU time from either /proc or the
 * kernel's CPU clocks. Elapsed times are differences between two nowNs() readings, and CPU
 * readings are likewise meant to be subtracted from each other.
 */
#include "bench_clock.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <ctime>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QElapsedTimer& benchClock() {
    // A function-local static is initialised once even when threads race here, so all of them
    // share one zero point.
    static QElapsedTimer timer = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return timer;
}

double cpuClockMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

qint64 nowNs() {
    return benchClock().nsecsElapsed();
}

double msSince(qint64 startNs) {
    return double(nowNs() - startNs) / 1e6;
}

double processCpuMs() {
    QFile stat(u"/proc/self/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may itself hold spaces: state is field 3, utime 14.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The split starts at field 3, so utime (14) is fields[11] and stime (15) is fields[12], which
    // takes 13 entries.
    if (fields.size() < 13)
        return 0;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    // At 100 ticks a second, 250 ticks become 2500 ms.
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double preciseProcessCpuMs() {
    return cpuClockMs(CLOCK_PROCESS_CPUTIME_ID);
}

double threadCpuMs() {
    return cpuClockMs(CLOCK_THREAD_CPUTIME_ID);
}

void waitOnEvents(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}
