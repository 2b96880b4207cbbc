#include "app/signal_notifier.h"

#include "capture/capture_service.h"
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

SignalNotifier::SignalNotifier(CaptureService& capture, Config& config,
                               std::function<bool()> isWindowActive, QObject* parent)
    : QObject(parent), m_capture(capture), m_config(config),
      m_isWindowActive(std::move(isWindowActive)) {
    connect(&capture, &CaptureService::lastSignalChanged, this, &SignalNotifier::onSignal);
}

void SignalNotifier::onSignal() {
    const QString text = m_capture.lastSignal();
    const qsizetype separator = text.indexOf(kSeparator);
    const QString word = (separator < 0 ? text : text.left(separator)).toUpper();
    if (!kSignalWords.contains(word) || word == m_lastWord)
        return; // errors are shown in the window and on the console, not as notifications
    m_lastWord = word;
    if (!m_config.notifyOnChange() || (m_isWindowActive && m_isWindowActive()))
        return;
    notify(word, separator < 0 ? QString() : text.mid(separator + kSeparator.size()));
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
