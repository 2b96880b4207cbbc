#pragma once

#include <QString>
#include <chrono>
#include <optional>

// Where the desktop portal's screen-sharing restore tokens are kept between runs: the credential
// store (service "sovra-capture"), never a plain file. A token lets the portal reuse the user's
// earlier choice without asking again; the shared screen and each chart's shared window are
// choices of their own, each with a token of its own, so picking a window for one chart leaves the
// screen's choice and every other chart's window as they were.
//
// A chart is named by its settings group (see Config): the first chart's ("") keys are the ones
// from before there were several charts, so its user is not asked again; a further chart's keys
// have its group appended, e.g. "screencast_window_restore_token/chart_2".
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
    static QString key(Choice choice, const QString& chart = {});

    // The saved token; empty when there is none or it cannot be read.
    QString load(Choice choice, const QString& chart = {}) const;
    // Replaces the saved token (empty: removes it). Returns why it could not, or nothing.
    std::optional<QString> save(Choice choice, const QString& token,
                                const QString& chart = {}) const;

    // Removes the window token kept for chart (the screen is every chart's), which is removed: a
    // chart added later under the same group must not be given its window. Starts the removal and
    // returns at once, so any thread may call it, the GUI thread too; jobs run in the order they
    // are started, so a token saved for the group afterwards stays. Does nothing for the first
    // chart (""), whose choices are also the program's own.
    static void forgetChart(const QString& chart);

private:
    std::chrono::milliseconds m_timeout;
};
