// A program that returns from main while a worker thread of its own still works, as a test suite
// that forgets to wait would: the work takes a moment, then writes "done" into the file named.
//   sovra-test-unfinished-work FILE
#include "core/single_thread_pool.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QThreadPool>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QString path = QFile::decodeName(argv[1]);
    makeSingleThreadPool(QStringLiteral("left behind"), 1)->start([path] {
        QThread::msleep(300); // still under way when main returns
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write("done");
    });
    return 0;
}
