#pragma once

#include <QString>
#include <QVariant>

// The stored value of one preference, as the file holds it now: an edit made while the program
// runs, by hand or by this program, is seen at the next read (in the organisation- or system-wide
// files QSettings falls back to, within a second). A value read once is kept while the files it
// may come from are unchanged, so a read usually costs one stat() and no parse.
// QSettings tells a damaged or unreadable file only to the instance that reads it first after it
// changed, so every reader of the preferences goes through here: one console line when the file
// turns bad, again only after a clean read. Reading never writes; the file stays as it is until a
// setting is changed. Any thread.
QVariant readPreference(const QString& key);
