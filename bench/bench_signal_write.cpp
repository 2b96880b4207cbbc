// How often a reader polling the signal file finds it empty while the program rewrites it as fast
// as it can: the write as it was (folders made, Qt's truncating open, a buffered write, a flush)
// next to the checked write (folders made first, then the truncating open and one write back to
// back). Prints figures; never judges them.
//
// The reader spins by default (it finds every empty moment it can, and a long moment many times);
// --poll-us makes it sleep between reads like a terminal's timer. "episodes" counts the empty
// moments found, each once.
//
// --interval-us paces the writer like the capture's timer instead of writing back to back.
//
//   bench_signal_write [--writes N] [--rounds R] [--poll-us MICROSECONDS]
//                      [--interval-us MICROSECONDS]
#include "terminals/signal_write.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool writeAsBefore(const QByteArray& path, const QByteArray& word) {
    const QString name = QFile::decodeName(path);
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(word) == word.size();
    return file.flush() && written;
}

bool writeChecked(const QByteArray& path, const QByteArray& word) {
    return writeSignalFile(path, word, FolderCreation::WholeChain).isEmpty();
}

using Write = bool (*)(const QByteArray&, const QByteArray&);

struct Figures {
    long writes = 0;
    long failed = 0;
    long reads = 0;
    long empty = 0;
    long episodes = 0; // empty reads that follow a read that was not empty
    long other = 0;    // neither empty nor a whole word

    void add(const Figures& more) {
        writes += more.writes;
        failed += more.failed;
        reads += more.reads;
        empty += more.empty;
        episodes += more.episodes;
        other += more.other;
    }
};

Figures measure(const QByteArray& path, long writes, long pollUs, long intervalUs, Write write) {
    Figures figures;
    write(path, "HOLD");
    std::atomic<bool> done = false;
    long reads = 0;
    long empty = 0;
    long episodes = 0;
    long other = 0;
    std::thread reader([&] {
        char buffer[16];
        bool wasEmpty = false;
        while (!done.load(std::memory_order_relaxed)) {
            if (pollUs > 0)
                ::usleep(useconds_t(pollUs));
            const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            ++reads;
            const QByteArray seen(buffer, n < 0 ? 0 : n);
            if (seen.isEmpty()) {
                ++empty;
                episodes += wasEmpty ? 0 : 1;
            } else if (seen != "BUY" && seen != "SELL" && seen != "HOLD") {
                ++other;
            }
            wasEmpty = seen.isEmpty();
        }
    });
    const QByteArray words[] = {"BUY", "SELL"};
    for (long i = 0; i < writes; ++i) {
        if (intervalUs > 0)
            ::usleep(useconds_t(intervalUs));
        if (!write(path, words[i % 2]))
            ++figures.failed;
    }
    done = true;
    reader.join();
    figures.writes = writes;
    figures.reads = reads;
    figures.empty = empty;
    figures.episodes = episodes;
    figures.other = other;
    return figures;
}

double per10000(long count, long writes) {
    return writes > 0 ? 10000.0 * double(count) / double(writes) : 0.0;
}

void print(const char* method, const char* round, const Figures& f) {
    std::printf("%s %s: writes=%ld failed=%ld reads=%ld empty_reads=%ld episodes=%ld "
                "other_reads=%ld empty_reads_per_10000_writes=%.1f "
                "episodes_per_10000_writes=%.1f\n",
                method, round, f.writes, f.failed, f.reads, f.empty, f.episodes, f.other,
                per10000(f.empty, f.writes), per10000(f.episodes, f.writes));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({u"writes"_s, u"Writes per round (default 10000)."_s, u"N"_s, u"10000"_s});
    parser.addOption({u"rounds"_s, u"Rounds of each method (default 3)."_s, u"R"_s, u"3"_s});
    parser.addOption({u"poll-us"_s, u"Pause of the reader between reads (default 0: spins)."_s,
                      u"MICROSECONDS"_s, u"0"_s});
    parser.addOption({u"interval-us"_s, u"Pause of the writer between writes (default 0)."_s,
                      u"MICROSECONDS"_s, u"0"_s});
    parser.process(app);
    const long writes = parser.value(u"writes"_s).toLong();
    const int rounds = parser.value(u"rounds"_s).toInt();
    const long pollUs = parser.value(u"poll-us"_s).toLong();
    const long intervalUs = parser.value(u"interval-us"_s).toLong();
    if (writes <= 0 || rounds <= 0 || pollUs < 0 || intervalUs < 0) {
        std::fprintf(stderr, "bench_signal_write: --writes and --rounds must be positive, "
                             "--poll-us and --interval-us not negative\n");
        return 2;
    }

    QTemporaryDir dir(QDir::homePath() + u"/.bench-signal-XXXXXX"_s); // the file system of HOME
    const QByteArray path = QFile::encodeName(dir.path()) + "/Common/Files/sovra_signal.txt";
    Figures before;
    Figures after;
    for (int round = 1; round <= rounds; ++round) {
        const QByteArray name = "round " + QByteArray::number(round);
        const Figures b = measure(path, writes, pollUs, intervalUs, &writeAsBefore);
        print("before", name.constData(), b);
        before.add(b);
        const Figures a = measure(path, writes, pollUs, intervalUs, &writeChecked);
        print("after ", name.constData(), a);
        after.add(a);
    }
    print("before", "all", before);
    print("after ", "all", after);
    return 0;
}
