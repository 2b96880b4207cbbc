#pragma once

#include <QString>

namespace QKeychain {
class Job;
}

// The credential-store jobs both the API key and the portal's restore token go through: one
// entry, named by service and key, read, written or removed. Jobs are returned unstarted.

QKeychain::Job* makeKeychainRead(const QString& service, const QString& key);

// Writes value, or removes the entry when value is empty: an empty secret is no secret to keep.
QKeychain::Job* makeKeychainWrite(const QString& service, const QString& key, const QString& value);

// Whether a finished job of makeKeychainWrite left the entry as asked; removing an entry that was
// not there counts as done.
bool keychainWriteDone(const QKeychain::Job& job);
