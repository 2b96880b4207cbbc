/*
 * Asks the Secret Service over D-Bus which items match a service and key, and turns the two lists
 * in the reply into one state. The call is asynchronous: a watcher owned by context receives the
 * reply through the event loop and passes the state to done.
 */
#include "settings/secret_service_probe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>

using namespace Qt::StringLiterals;

void probeSecretItem(const QString& service, const QString& key, QObject* context, int timeoutMs,
                     std::function<void(SecretItemState)> done) {
    using Attributes = QMap<QString, QString>;
    // D-Bus can only marshal the attribute map once its type is registered, so this precedes
    // building the message.
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage search =
        QDBusMessage::createMethodCall(u"org.freedesktop.secrets"_s, u"/org/freedesktop/secrets"_s,
                                       u"org.freedesktop.Secret.Service"_s, u"SearchItems"_s);
    search << QVariant::fromValue(Attributes{{u"server"_s, service}, {u"user"_s, key}});
    // Without a bus the call fails at once; a bus without a Secret Service answers with an error.
    const QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(search, timeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context,
        [done = std::move(done)](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply =
                *finished;
            // The reply lists unlocked items first and locked ones second. One locked match gives
            // an empty first list and one path in the second, hence Locked; with matches in both
            // lists, Locked wins.
            if (reply.isError())
                done(SecretItemState::Absent);
            else if (!reply.argumentAt<1>().isEmpty())
                done(SecretItemState::Locked);
            else if (!reply.argumentAt<0>().isEmpty())
                done(SecretItemState::Unlocked);
            else
                done(SecretItemState::Absent);
        });
}
