// The journal's cost: CPU per change written with a 640x400 chart's PNG (the whole process, the
// writer thread included, and the thread handing the rows over), and the bytes a day at one reply
// a second with a change every ten minutes (86,400 replies, a change every 600, as fast as they
// can be handed in). Prints figures; never judges them.
//
//   bench_journal [--changes N]
#include "bench_clock.h"
#include "chart_picture.h"
#include "png/png_encoder.h"
#include "record/journal.h"
#include "settings/config.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

qint64 journalBytes(const QString& path) {
    return QFileInfo(path).size() + QFileInfo(path + u"-wal"_s).size() +
           QFileInfo(path + u"-shm"_s).size();
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // the chart is painted with text
    Config::setApplicationIdentity();
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption(
        {u"changes"_s, u"Changes written for the CPU figure (default 2000)."_s, u"N"_s, u"2000"_s});
    parser.process(app);
    const int changes = parser.value(u"changes"_s).toInt();
    if (changes <= 0) {
        std::fprintf(stderr, "bench_journal: --changes must be positive\n");
        return 2;
    }

    const auto encoded = encodePng(chartPicture(QSize(640, 400)));
    if (!std::holds_alternative<QByteArray>(encoded)) {
        std::fprintf(stderr, "bench_journal: the chart could not be encoded\n");
        return 1;
    }
    const QByteArray png = std::get<QByteArray>(encoded);
    QTemporaryDir dir(QDir::homePath() + u"/.bench-journal-XXXXXX"_s); // the file system of HOME
    const qint64 start = QDateTime::currentMSecsSinceEpoch();

    {
        const QString path = dir.path() + u"/changes.sqlite"_s;
        Journal journal(path);
        journal.whenWritten().waitForFinished();
        const double process0 = preciseProcessCpuMs();
        const double thread0 = threadCpuMs();
        const qint64 wall0 = nowNs();
        for (int i = 0; i < changes; ++i)
            journal.noteReply(start + i, i % 2 ? u"SELL"_s : u"BUY"_s, u"R1"_s, 200, png);
        const double handed = threadCpuMs() - thread0;
        journal.whenWritten().waitForFinished();
        const double wall = msSince(wall0);
        const double process = preciseProcessCpuMs() - process0;
        std::printf(
            "change write, 640x400 chart (%lld-byte PNG), %d changes: cpu_us_per_change=%.1f "
            "handing_over_us_per_change=%.2f wall_us_per_change=%.1f\n",
            static_cast<long long>(png.size()), changes, 1e3 * process / changes,
            1e3 * handed / changes, 1e3 * wall / changes);
    }
    {
        const QString path = dir.path() + u"/day.sqlite"_s;
        constexpr int kReplies = 86400;
        constexpr int kChangeEvery = 600;
        double process = 0;
        qint64 running = 0;
        {
            Journal journal(path);
            const double process0 = preciseProcessCpuMs();
            const char* words[] = {"BUY", "SELL", "HOLD"};
            for (int i = 0; i < kReplies; ++i) {
                const QString word = QString::fromLatin1(words[(i / kChangeEvery) % 3]);
                journal.noteReply(start + qint64(i) * 1000, word, u"R1"_s, 200, png);
            }
            journal.whenWritten().waitForFinished();
            process = preciseProcessCpuMs() - process0;
            running = journalBytes(path);
        }
        Journal::finishWrites(-1); // closed: the log is emptied into the file
        std::printf("a day at 1 s, a change every 10 min (%d replies, %d changes): "
                    "journal_bytes_per_day=%lld (database and log while running: %lld) "
                    "cpu_us_per_reply=%.2f\n",
                    kReplies, kReplies / kChangeEvery, static_cast<long long>(journalBytes(path)),
                    static_cast<long long>(running), 1e3 * process / kReplies);
    }
    Journal::finishWrites(-1);
    return 0;
}
