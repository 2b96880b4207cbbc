#pragma once

// How a stored preference value becomes a setting: pure functions over whatever the preferences
// file yielded for one key, so the rules hold for any file contents.

#include <QString>
#include <QVariant>

// The value when it is text; anything else (absent, a list, a group, a byte array) is the
// fallback.
QString settingText(const QVariant& stored, const QString& fallback);

// The value as a finite number: text is trimmed and read as a decimal in the C locale, other
// number-like values are converted. Absent, unparsable or non-finite values are the fallback.
double settingNumber(const QVariant& stored, double fallback);
