#include "terminals/signal_file.h"

#include <QDir>

using namespace Qt::StringLiterals;

QString SignalFile::defaultPath() {
    return QDir::homePath() +
           u"/Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_signal.txt"_s;
}

SignalFile::SignalFile(QString path) : m_path(std::move(path)) {}
