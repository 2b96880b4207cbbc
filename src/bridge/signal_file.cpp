/*
 * Writes a word to a file on a single worker thread and reports success through a future. Writes
 * are queued in call order, and finishWrites() waits for that same queue, whichever object the
 * writes came from.
 */
#include "bridge/signal_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

namespace {

// One thread, first in first out: overlapping uploads write one after the other.
QThreadPool& writerThread() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

} // namespace

QString SignalFile::defaultPath() {
    return QDir::homePath() +
           u"/Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_signal.txt"_s;
}

SignalFile::SignalFile(QString path) : m_path(std::move(path)) {}

QFuture<bool> SignalFile::write(const QByteArray& word) const {
    // The task gets its own copies of path and word, so this object may be gone before it runs.
    return QtConcurrent::run(&writerThread(), &SignalFile::writeNow, m_path, word);
}

bool SignalFile::finishWrites(int msecs) {
    return writerThread().waitForDone(msecs);
}

bool SignalFile::writeNow(const QString& path, const QByteArray& word) {
    QDir().mkpath(QFileInfo(path).absolutePath()); // a failure shows as a failed open below
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(word) == word.size();
    // write() may only fill QFile's buffer, so a full disk can first show in flush().
    return file.flush() && written;
}
