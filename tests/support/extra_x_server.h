#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// An Xvfb of the suite's own, for screens the session's display does not have (another depth, an
// extension left out). It ends with the object.
class ExtraXServer {
public:
    // options: Xvfb's, e.g. {"-screen", "0", "320x200x16"}; wrapper: a command that runs the
    // server, e.g. in namespaces of its own.
    explicit ExtraXServer(const QStringList& options, const QStringList& wrapper = {});
    ~ExtraXServer();
    ExtraXServer(const ExtraXServer&) = delete;
    ExtraXServer& operator=(const ExtraXServer&) = delete;

    // ":N"; empty when it did not start.
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

// An extra server on a display number picked at random well above the ones servers take by
// themselves (the lowest free), so that the number is still free when a test that ended this
// server starts another on it. Null when none started.
std::unique_ptr<ExtraXServer> extraXServerOnAnUnusualNumber(const QStringList& options);

// tests/support/window-manager-session (SOVRA_WINDOW_MANAGER_SESSION names it) on display: openbox
// manages that display for as long as the object lives.
class WindowManagerOn {
public:
    explicit WindowManagerOn(const QString& display);
    ~WindowManagerOn();
    WindowManagerOn(const WindowManagerOn&) = delete;
    WindowManagerOn& operator=(const WindowManagerOn&) = delete;

    // Whether the window manager took the display.
    bool running() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};
