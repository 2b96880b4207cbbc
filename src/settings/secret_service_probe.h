#pragma once

#include <QObject>
#include <QString>
#include <functional>

// What the session's Secret Service holds for one secret filed the way the credential store files
// it (attributes "server" = service, "user" = key). A read of a locked item reports it as missing,
// so a missing secret is checked here before it counts as absent. Searching never prompts.
enum class SecretItemState {
    Absent,   // nothing filed, or no Secret Service to ask
    Unlocked, // filed and readable
    Locked,   // filed, but its collection is locked
};

// Asks on the session bus without blocking; done runs on context's thread, at the latest after
// timeoutMs (then with Absent), and not at all once context is gone.
void probeSecretItem(const QString& service, const QString& key, QObject* context, int timeoutMs,
                     std::function<void(SecretItemState)> done);
