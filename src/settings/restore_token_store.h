#pragma once

#include <QString>
#include <chrono>
#include <optional>

// Where the desktop portal's screen-sharing restore token is kept between runs: the credential
// store (service "sovra-capture", key "screencast_restore_token"), never a plain file. The token
// lets the portal reuse the user's earlier choice without asking again.
//
// Called from worker threads, which wait for the answer; the credential jobs themselves run on
// the application's main thread, which must keep its event loop running meanwhile. Without a
// credential store nothing is kept and load() finds nothing: the user is asked again next run.
class RestoreTokenStore {
public:
    explicit RestoreTokenStore(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static QString service();
    static QString key();

    // The saved token; empty when there is none or it cannot be read.
    QString load() const;
    // Replaces the saved token (empty: removes it). Returns why it could not, or nothing.
    std::optional<QString> save(const QString& token) const;

private:
    std::chrono::milliseconds m_timeout;
};
