#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <optional>

// Direct access to the session's Secret Service through secret-tool, to check what the program
// stored there without going through the program's own code.
namespace keyring {

// The secret filed under service and key, or nothing when there is none. env names the session
// bus to ask (DBUS_SESSION_BUS_ADDRESS); by default this process's own.
std::optional<QString> lookup(const QString& service, const QString& key,
                              const QProcessEnvironment& env = {});
bool store(const QString& service, const QString& key, const QString& secret,
           const QProcessEnvironment& env = {});
void clear(const QString& service, const QString& key);

} // namespace keyring
