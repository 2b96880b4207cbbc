/*
 * Makes one desktop portal call and turns its two-part answer into a single blocking result. The
 * portal replies to the method call with a request handle and sends the outcome later as a
 * Response signal, so call() subscribes first, then calls, then waits in an event loop of its own.
 * The wait ends with the answer, the deadline or abandonAll(), which finds the waiting loops in
 * one list that all threads share under a mutex. Failures come back as a PortalError.
 */
#include "screen/portal/portal_request.h"

#include <QAtomicInteger>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMutex>
#include <QRandomGenerator>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QString kRequestInterface = u"org.freedesktop.portal.Request"_s;

QString describeResponse(uint response) {
    switch (response) {
    case 1:
        return u"the request was cancelled (response 1)"_s;
    case 2:
        return u"the request was refused or ended another way (response 2)"_s;
    default:
        return u"the request ended with response %1"_s.arg(response);
    }
}

// The loops of the calls waiting for an answer, so that abandonAll() can end them.
struct Waiting {
    QMutex mutex;
    // Never reset: once it is set, later calls return without asking the portal.
    bool abandoned = false;
    QList<QEventLoop*> loops; // each removed before its loop ends
};

Waiting& waiting() {
    static Waiting instance;
    return instance;
}

} // namespace

void PortalRequest::abandonAll() {
    Waiting& all = waiting();
    QMutexLocker lock(&all.mutex);
    // Set under the lock that guards the list, so a call either sees the flag or has its loop in
    // the list. A quit posted before the loop runs is not lost, as exec() handles it.
    all.abandoned = true;
    // Posted, as each loop belongs to the worker thread that waits in it.
    for (QEventLoop* loop : std::as_const(all.loops))
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
}

// Sorts a failed call by its D-Bus error name: UnknownMethod gives Unavailable, while a name not
// listed here, such as AccessDenied, gives Failed.
PortalError portalCallError(const QString& call, const QString& errorName,
                            const QString& errorMessage) {
    static const QStringList missing = {
        u"org.freedesktop.DBus.Error.ServiceUnknown"_s,
        u"org.freedesktop.DBus.Error.NameHasNoOwner"_s,
        u"org.freedesktop.DBus.Error.UnknownInterface"_s,
        u"org.freedesktop.DBus.Error.UnknownMethod"_s,
        u"org.freedesktop.DBus.Error.UnknownObject"_s,
        u"org.freedesktop.DBus.Error.UnknownProperty"_s,
        // What GDBus answers for a property of an interface the object does not have.
        u"org.freedesktop.DBus.Error.InvalidArgs"_s,
    };
    // The three-argument arg() fills all places in one pass, so a %1 inside the error message
    // stays as it is.
    const QString description =
        u"desktop portal %1 failed: %2: %3"_s.arg(call, errorName, errorMessage);
    if (errorName == u"org.freedesktop.DBus.Error.NoReply"_s ||
        errorName == u"org.freedesktop.DBus.Error.Timeout"_s)
        return {PortalError::Kind::NoAnswer, description};
    if (errorName == u"org.freedesktop.portal.Error.NotAllowed"_s)
        return {PortalError::Kind::Refused, description};
    return {missing.contains(errorName) ? PortalError::Kind::Unavailable
                                        : PortalError::Kind::Failed,
            description};
}

// The atomic counter keeps tokens apart between threads of this process. The token becomes the
// last element of an object path, so prefix may hold only letters, digits and underscores.
QString PortalRequest::uniqueToken(const QString& prefix) {
    static QAtomicInteger<quint32> counter;
    return u"%1_%2_%3"_s.arg(prefix)
        .arg(counter.fetchAndAddRelaxed(1))
        .arg(QRandomGenerator::global()->generate());
}

QString PortalRequest::requestPath(const QDBusConnection& bus, const QString& token) {
    QString sender = bus.baseService().mid(1); // ":1.42" becomes "1_42"
    sender.replace(u'.', u'_');
    return u"%1/request/%2/%3"_s.arg(kPortalPath, sender, token);
}

void PortalRequest::onResponse(uint response, const QVariantMap& results) {
    // Two paths may be subscribed for one request; only the first answer counts.
    if (m_answered)
        return;
    m_answered = true;
    m_response = response;
    m_results = results;
    Q_EMIT answered();
}

PortalRequest::Outcome PortalRequest::call(const QDBusConnection& constBus,
                                           const QString& interface, const QString& method,
                                           const QVariantList& arguments, QVariantMap options,
                                           std::chrono::milliseconds timeout) {
    QDBusConnection bus = constBus;
    const QString call = u"%1.%2"_s.arg(interface.section(u'.', -1), method);
    if (!bus.isConnected())
        return PortalError{
            PortalError::Kind::Unavailable,
            u"desktop portal %1: no session bus (%2)"_s.arg(call, bus.lastError().message())};

    {
        Waiting& all = waiting();
        QMutexLocker lock(&all.mutex);
        if (all.abandoned)
            return PortalError{PortalError::Kind::NoAnswer,
                               u"desktop portal %1: not asked, as the program quits"_s.arg(call)};
    }

    const QString token = uniqueToken(u"sovra"_s);
    options.insert(u"handle_token"_s, token);
    PortalRequest request;
    const auto subscribe = [&](const QString& path) {
        return bus.connect(kPortalService, path, kRequestInterface, u"Response"_s, &request,
                           SLOT(onResponse(uint, QVariantMap)));
    };
    const auto unsubscribe = [&](const QString& path) {
        bus.disconnect(kPortalService, path, kRequestInterface, u"Response"_s, &request,
                       SLOT(onResponse(uint, QVariantMap)));
    };
    const QString predicted = requestPath(bus, token);
    // Subscribed before the call is sent, as the answer could otherwise come before anyone
    // listens. The token chosen above is what makes the path known beforehand.
    if (!subscribe(predicted))
        return PortalError{PortalError::Kind::Failed,
                           u"desktop portal %1: cannot listen for its answer: %2"_s.arg(
                               call, bus.lastError().message())};

    // One deadline for the call and the wait together: of 30 s, a reply that takes 2 s leaves 28 s
    // for the answer.
    const auto deadline = QDeadlineTimer(timeout);
    QDBusMessage message =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
    message.setArguments(QVariantList(arguments) << options);
    const QDBusMessage reply =
        bus.call(message, QDBus::Block, int(std::max<qint64>(1, deadline.remainingTime())));
    QString path = predicted;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        unsubscribe(predicted);
        return portalCallError(call, reply.errorName(), reply.errorMessage());
    }
    // Portals older than the handle_token convention answer on a path of their own choosing.
    if (!reply.arguments().isEmpty()) {
        const QString handle = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        if (!handle.isEmpty() && handle != predicted) {
            subscribe(handle);
            path = handle;
        }
    }

    bool abandoned = false;
    if (!request.m_answered) {
        QEventLoop loop;
        QObject::connect(&request, &PortalRequest::answered, &loop, &QEventLoop::quit);
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(std::max<qint64>(0, deadline.remainingTime()));
        Waiting& all = waiting();
        // The check and the append share one lock. If abandonAll() ran between them, it would miss
        // this loop, which would then wait until its timer fires.
        all.mutex.lock();
        abandoned = all.abandoned;
        if (!abandoned)
            all.loops.append(&loop);
        all.mutex.unlock();
        if (!abandoned)
            loop.exec();
        // Taken out before the loop is destroyed at the end of this block, so abandonAll() cannot
        // reach a dead loop.
        all.mutex.lock();
        all.loops.removeAll(&loop);
        // An answer that has already arrived wins over giving up.
        abandoned = all.abandoned && !request.m_answered;
        all.mutex.unlock();
    }
    unsubscribe(predicted);
    if (path != predicted)
        unsubscribe(path);

    // Uses the handle the portal returned if it differed from the predicted path. Close gets at
    // most 1000 ms, and its reply is ignored.
    if (!request.m_answered) {
        // The portal keeps the request open; closing it ends any dialog still on the screen.
        bus.call(
            QDBusMessage::createMethodCall(kPortalService, path, kRequestInterface, u"Close"_s),
            QDBus::Block, 1000);
        if (abandoned)
            return PortalError{PortalError::Kind::NoAnswer,
                               u"desktop portal %1: given up as the program quits"_s.arg(call)};
        return PortalError{PortalError::Kind::NoAnswer,
                           u"desktop portal %1: no answer within %2 s"_s.arg(call).arg(
                               double(timeout.count()) / 1000.0)};
    }
    // Only response 0 carries results; 1, for example, comes back as Refused with the cancelled
    // text.
    if (request.m_response != 0)
        return PortalError{
            PortalError::Kind::Refused,
            u"desktop portal %1: %2"_s.arg(call, describeResponse(request.m_response))};
    return request.m_results;
}
