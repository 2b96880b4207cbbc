#pragma once

#include <QString>
#include <optional>

// Direct access to the session's Secret Service through secret-tool, to check what the program
// stored there without going through the program's own code.
namespace keyring {

// The secret filed under service and key, or nothing when there is none.
std::optional<QString> lookup(const QString& service, const QString& key);
bool store(const QString& service, const QString& key, const QString& secret);
void clear(const QString& service, const QString& key);

} // namespace keyring
