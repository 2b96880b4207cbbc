// A program that writes changes into the journal at the path given as fast as it can and prints
// the count of rows committed after each, for a test to kill it in the middle. The first row's
// time is the second argument plus one millisecond, the next plus two, and so on.
//   sovra-journal-writer PATH START_UTC_MS
#include "record/journal.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const qint64 start = QByteArray(argv[2]).toLongLong();
    Journal journal(QString::fromLocal8Bit(argv[1]));
    const QByteArray picture(20000, 'p');
    for (qint64 i = 1;; ++i) {
        journal.noteReply(start + i, i % 2 ? QStringLiteral("BUY") : QStringLiteral("SELL"),
                          QString(), 200, picture);
        journal.whenWritten().waitForFinished();
        std::printf("%lld\n", static_cast<long long>(i));
        std::fflush(stdout);
    }
}
