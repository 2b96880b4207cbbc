#pragma once

#include <QString>

// The program's own signal file, written on every signal whatever terminals the user chose (see
// SignalDestinations for how it is written).
class SignalFile {
public:
    // "Library/Application Support/MetaQuotes/Terminal/Common/Files/sovra_signal.txt" under the
    // current home directory.
    static QString defaultPath();

    explicit SignalFile(QString path = defaultPath());
    QString path() const { return m_path; }

private:
    QString m_path;
};
