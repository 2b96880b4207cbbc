#pragma once

// Folder names as the file system has them. Wine prefixes may hold names that are not UTF-8 (a
// user folder made under another locale); Qt's strings cannot carry those bytes back to the file
// system, so the terminals' folders travel as bytes and become text only to be shown.

#include <QByteArray>
#include <QString>

// The current user's home folder as bytes ($HOME as the system gives it, else Qt's home path).
QByteArray nativeHomePath();

// parent + "/" + child.
QByteArray joinPath(const QByteArray& parent, const char* child);

// A path for people to read: the home folder as "~", bytes that are not UTF-8 as U+FFFD.
QString displayPath(const QByteArray& path, const QByteArray& home = nativeHomePath());

// The system's reason for an errno value, e.g. "Permission denied".
QString systemReason(int error);
