#pragma once

// How a stored preference value becomes a setting: pure functions over whatever the preferences
// file yielded for one key, so the rules hold for any file contents.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

// The value when it is text; anything else (absent, a list, a group, a byte array) is the
// fallback.
QString settingText(const QVariant& stored, const QString& fallback);

// The value as a finite number: text is trimmed and read as a decimal in the C locale, other
// number-like values are converted. Absent, unparsable or non-finite values are the fallback.
double settingNumber(const QVariant& stored, double fallback);

// A list of folders as the file system names them. Names that are UTF-8 are stored as text, so the
// file stays readable; any other name as bytes, so it is never changed on the way. A single
// entry, text or bytes, is a list of one. Entries that are no absolute path are left out.
QVariant pathListSetting(const QList<QByteArray>& paths);
QList<QByteArray> settingPathList(const QVariant& stored);
