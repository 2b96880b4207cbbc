#include "app/signal_notifier.h"

#include "capture/capture_session.h"
#include "core/console_line.h"
#include "settings/config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

const QStringList kSignalWords{u"BUY"_s, u"SELL"_s, u"HOLD"_s};
const QString kSeparator = u" \u00B7 "_s;

} // namespace

SignalNotifier::SignalNotifier(CaptureSession& session, std::function<bool()> isWindowActive,
                               QObject* parent)
    : QObject(parent), m_session(session), m_isWindowActive(std::move(isWindowActive)) {
    connect(&session, &CaptureSession::signalChanged, this, &SignalNotifier::onSignal);
}

void SignalNotifier::onSignal() {
    const QString received = m_session.signalWord();
    const QString word = received.toUpper();
    if (!kSignalWords.contains(word) || word == m_lastWord)
        return; // errors are shown in the window and on the console, not as notifications
    m_lastWord = word;
    if (!m_session.config().notifyOnChange() || (m_isWindowActive && m_isWindowActive()))
        return;
    // The reply's status and rule, which follow the word in the window's text.
    const QString text = m_session.signalText();
    const QString prefix = received + kSeparator;
    notify(word, text.startsWith(prefix) ? text.mid(prefix.size()) : QString());
}

void SignalNotifier::notify(const QString& word, const QString& details) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s,
        u"org.freedesktop.Notifications"_s, u"Notify"_s);
    call << u"SOVRA Capture"_s << m_shownId << u"sovra-capture"_s << u"Signal: "_s + word << details
         << QStringList() << QVariantMap() << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            if (!m_reportedFailure)
                consoleLine(u"Desktop notification failed: "_s + reply.error().message());
            m_reportedFailure = true;
            return;
        }
        m_reportedFailure = false;
        m_shownId = reply.value();
        Q_EMIT delivered(m_shownId);
    });
}
