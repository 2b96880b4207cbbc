#pragma once

#include <QString>
#include <QVariant>

// The stored value of one preference, as the file holds it. QSettings tells a damaged or unreadable
// file only to the instance that reads it first after it changed, so every reader of the
// preferences goes through here: one console line when the file turns bad, again only after a
// clean read. Reading never writes; the file stays as it is until a setting is changed.
QVariant readPreference(const QString& key);
