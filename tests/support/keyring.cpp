/*
 * Runs the secret-tool command as a child process to read, file and remove items in the Secret
 * Service. All three calls build the same server and user attribute pairs, so what one files the
 * others can find. Each blocks the calling thread for up to 30 seconds.
 */
#include "support/keyring.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace keyring {
namespace {

QStringList attributes(const QString& service, const QString& key) {
    return {u"server"_s, service, u"user"_s, key};
}

} // namespace

std::optional<QString> lookup(const QString& service, const QString& key,
                              const QProcessEnvironment& env) {
    QProcess tool;
    // Left unset, the tool inherits this process's environment and with it the session bus
    // address.
    if (!env.isEmpty())
        tool.setProcessEnvironment(env);
    tool.start(u"secret-tool"_s, QStringList{u"lookup"_s} + attributes(service, key));
    tool.waitForFinished(30000);
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool store(const QString& service, const QString& key, const QString& secret,
           const QProcessEnvironment& env) {
    QProcess tool;
    if (!env.isEmpty())
        tool.setProcessEnvironment(env);
    // Filed like the program files it, so the program's own writes replace this item.
    tool.start(u"secret-tool"_s,
               QStringList{u"store"_s, u"--label=test"_s, u"xdg:schema"_s, u"org.qt.keychain"_s} +
                   attributes(service, key) + QStringList{u"type"_s, u"plaintext"_s});
    tool.write(secret.toUtf8());
    // secret-tool reads the secret from standard input; closing the channel gives it the end of
    // input it waits for.
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

void clear(const QString& service, const QString& key) {
    QProcess tool;
    tool.start(u"secret-tool"_s, QStringList{u"clear"_s} + attributes(service, key));
    tool.waitForFinished(30000);
}

} // namespace keyring
