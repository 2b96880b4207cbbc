/*
 * Builds the default path as bytes through signalFileIn, then decodes it to a QString; no file is
 * opened here.
 */
#include "terminals/signal_file.h"

#include "terminals/signal_write.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

QString SignalFile::defaultPath() {
    const QString common =
        QDir::homePath() + u"/Library/Application Support/MetaQuotes/Terminal/Common"_s;
    return QFile::decodeName(signalFileIn(QFile::encodeName(common)));
}

SignalFile::SignalFile(QString path) : m_path(std::move(path)) {}
