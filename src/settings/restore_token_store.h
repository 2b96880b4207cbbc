#pragma once

#include <QString>
#include <chrono>
#include <optional>

// Where the desktop portal's screen-sharing restore tokens are kept between runs: the credential
// store (service "sovra-capture"), never a plain file. A token lets the portal reuse the user's
// earlier choice without asking again; the shared screen and the shared window are two choices,
// each with a token of its own, so picking a window leaves the screen's choice as it was.
//
// Called from worker threads, which wait for the answer; the credential jobs themselves run on
// the application's main thread, which must keep its event loop running meanwhile. Without a
// credential store nothing is kept and load() finds nothing: the user is asked again next run.
class RestoreTokenStore {
public:
    explicit RestoreTokenStore(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // What a token restores.
    enum class Choice {
        Screen, // key "screencast_restore_token"
        Window, // key "screencast_window_restore_token"
    };

    static QString service();
    static QString key(Choice choice);

    // The saved token; empty when there is none or it cannot be read.
    QString load(Choice choice) const;
    // Replaces the saved token (empty: removes it). Returns why it could not, or nothing.
    std::optional<QString> save(Choice choice, const QString& token) const;

private:
    std::chrono::milliseconds m_timeout;
};
