/*
 * Starts helper processes for tests that need their own X display, and ends them with the owning
 * object. Both constructors block until the child prints a line that says it is ready, or until it
 * ends or the wait times out; callers then check display() or running().
 */
#include "extra_x_server.h"

#include <QProcessEnvironment>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

ExtraXServer::ExtraXServer(const QStringList& options, const QStringList& wrapper) {
    const QStringList command =
        wrapper + QStringList{u"Xvfb"_s, u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s} +
        options;
    m_process.start(command.first(), command.mid(1));
    // Output may arrive without a full line, hence the loop; canReadLine() also catches a line
    // already buffered when the wait fails.
    while (m_process.waitForReadyRead(20000) || m_process.canReadLine()) {
        if (m_process.canReadLine()) {
            m_display = u":"_s + QString::fromLatin1(m_process.readLine().trimmed());
            break;
        }
    }
}

ExtraXServer::~ExtraXServer() {
    m_process.terminate();
    // Waits for the exit, so the display number can be used again afterwards.
    m_process.waitForFinished(20000);
}

std::unique_ptr<ExtraXServer> extraXServerOnAnUnusualNumber(const QStringList& options) {
    // A number in use makes the server end at once, saying nothing on its display descriptor.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The upper bound is excluded: 300 to 999.
        const int number = QRandomGenerator::global()->bounded(300, 1000);
        auto server = std::make_unique<ExtraXServer>(QStringList{u":%1"_s.arg(number)} + options);
        if (!server->display().isEmpty())
            return server;
    }
    return nullptr;
}

WindowManagerOn::WindowManagerOn(const QString& display) {
    const QString session = qEnvironmentVariable("SOVRA_WINDOW_MANAGER_SESSION");
    if (session.isEmpty() || display.isEmpty())
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display);
    m_process.setProcessEnvironment(environment);
    // Only stderr is passed on; stdout stays readable here for the "managed" line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The command inside says it runs and lives until its input closes.
    m_process.start(session, {u"sh"_s, u"-c"_s, u"echo managed; exec cat >/dev/null"_s});
    while (m_process.waitForReadyRead(30000) || m_process.canReadLine()) {
        if (m_process.canReadLine()) {
            m_running = m_process.readLine().trimmed() == "managed";
            break;
        }
    }
}

WindowManagerOn::~WindowManagerOn() {
    // End of input makes cat exit, which ends the session's command; kill is for a session that
    // outlasts the wait.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(30000))
        m_process.kill();
}
