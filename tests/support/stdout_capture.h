#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Collects what this process writes to standard output while it lives, for checking console lines.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far.
    QByteArray text();
    QList<QByteArray> lines();

private:
    QTemporaryFile m_file;
    int m_savedStdout = -1;
};
