/*
 * Points this process's stdout descriptor at a temporary file while the object lives and puts the
 * saved one back afterwards; text() rereads the file from its start.
 */
#include "support/stdout_capture.h"

#include <cstdio>
#include <unistd.h>

StdoutCapture::StdoutCapture() {
    // Text buffered earlier belongs to the old target.
    std::fflush(stdout);
    if (!m_file.open())
        return;
    m_savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(m_file.handle(), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    if (m_savedStdout >= 0) {
        ::dup2(m_savedStdout, STDOUT_FILENO);
        ::close(m_savedStdout);
    }
}

QByteArray StdoutCapture::text() {
    std::fflush(stdout);
    QFile reader(m_file.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

QList<QByteArray> StdoutCapture::lines() {
    QList<QByteArray> result = text().split('\n');
    // A closing newline would otherwise count as an extra empty line.
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}
