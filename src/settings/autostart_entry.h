#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <optional>

// The XDG autostart entry that starts the program with --start when the user logs in. The entry
// file is the setting: it exists or it does not, so a user who removes it by hand has turned the
// option off.
namespace autostart {

// $XDG_CONFIG_HOME/autostart/sovra-capture.desktop.
QString entryPath();

// Whether the entry exists now.
bool isEnabled();

// The command the entry runs for program, quoted as desktop entries require; nothing when the
// path holds characters an entry cannot carry (control characters).
std::optional<QString> execLine(const QString& program);

// The whole entry for program (see execLine).
std::optional<QByteArray> entryText(const QString& program);

// How the entry names the running program: "sovra-capture" when that name on PATH is this very
// program, otherwise its full path.
QString programReference();

// Writes or removes the entry on a worker. Completes with an empty text, or with a sentence for
// the user when the file could not be written or removed (the option is then as it was).
QFuture<QString> setEnabled(bool enabled, const QString& program);

} // namespace autostart
