#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>

// The file through which the trading terminal's program receives the latest signal word. Every
// write replaces the whole content in place (the reader opens it by name, so it is not swapped for
// a new file) and all writes of the process run one after another on one worker thread, so the file
// always holds one whole word.
class SignalFile {
public:
    // "Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_signal.txt" under the
    // current home directory.
    static QString defaultPath();

    explicit SignalFile(QString path = defaultPath());
    QString path() const { return m_path; }

    // Creates the missing folders, then truncates and writes word. Completes with false when the
    // folder or the file could not be written; nothing else is reported, nothing retried.
    QFuture<bool> write(const QByteArray& word) const;

    // Waits up to msecs for the writes already started to end, so a program on its way out never
    // leaves the file cut short. True when none is left.
    static bool finishWrites(int msecs);

    // Synchronous form of write(), for the worker.
    static bool writeNow(const QString& path, const QByteArray& word);

private:
    QString m_path;
};
