#include "app/signal_notifier.h"

#include "app/failure_spell.h"
#include "capture/capture_session.h"
#include "core/console_line.h"
#include "settings/config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QStringList>
#include <QVariantMap>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QStringList kSignalWords{u"BUY"_s, u"SELL"_s, u"HOLD"_s};
const QString kSeparator = u" \u00B7 "_s;
const QString kService = u"org.freedesktop.Notifications"_s;
const QString kPath = u"/org/freedesktop/Notifications"_s;

// The body as a service that reads markup shows it literally: its markup is a small XML, in
// which only these three mean something.
QString markupEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += u"&amp;"_s;
        else if (c == u'<')
            out += u"&lt;"_s;
        else if (c == u'>')
            out += u"&gt;"_s;
        else
            out += c;
    }
    return out;
}

} // namespace

SignalNotifier::SignalNotifier(CaptureSession& session, std::function<bool()> isWindowActive,
                               QObject* parent)
    : QObject(parent), m_session(session), m_isWindowActive(std::move(isWindowActive)),
      m_spell(new FailureSpell(session, this)) {
    connect(&session, &CaptureSession::signalChanged, this, &SignalNotifier::onSignal);
    connect(m_spell, &FailureSpell::began, this, &SignalNotifier::onSpellBegan);
    connect(m_spell, &FailureSpell::ended, this, &SignalNotifier::onSpellEnded);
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
    notify({Kind::Change, u"Signal: "_s + word,
            text.startsWith(prefix) ? text.mid(prefix.size()) : QString()});
}

void SignalNotifier::onSpellBegan() {
    if (!m_session.config().notifyOnFailure())
        return;
    // Critical: a desktop keeps it until it is seen, as the terminal trades on the last word.
    notify({Kind::Relay, u"Signal relay failing"_s,
            m_session.stateLineAt(QDateTime::currentMSecsSinceEpoch()), true});
}

void SignalNotifier::onSpellEnded() {
    if (!m_session.config().notifyOnFailure())
        return;
    notify({Kind::Relay, u"Signal relay works again"_s, u"Frames are sent and answered again."_s});
}

void SignalNotifier::notify(Notice notice) {
    if (m_bodyMarkup) {
        send(notice);
        return;
    }
    m_waiting.append(std::move(notice));
    askCapabilities();
}

// Asked once: a body in markup shows through as text where the service reads none.
void SignalNotifier::askCapabilities() {
    if (m_asking)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_waiting.clear(); // no bus, no notifications
        return;
    }
    m_asking = true;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, u"GetCapabilities"_s);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QStringList> reply = *watcher;
        // Without an answer the notifications go as most services read them (markup); a service
        // that is missing fails them with its own line, and is asked again next time.
        if (!reply.isError())
            m_bodyMarkup = reply.value().contains(u"body-markup"_s);
        const QList<Notice> due = std::exchange(m_waiting, {});
        for (const Notice& waiting : due)
            send(waiting);
    });
}

void SignalNotifier::send(const Notice& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const bool markup = m_bodyMarkup.value_or(true);
    uint& shownId = notice.kind == Kind::Change ? m_changeId : m_relayId;
    QVariantMap hints;
    if (notice.urgent)
        hints.insert(u"urgency"_s, QVariant::fromValue(uchar(2)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, u"Notify"_s);
    call << u"SOVRA Capture"_s << shownId << u"sovra-capture"_s << notice.summary
         << (markup ? markupEscaped(notice.body) : notice.body) << QStringList() << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, kind = notice.kind] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            if (!m_reportedFailure)
                consoleLine(u"Desktop notification failed: "_s + reply.error().message());
            m_reportedFailure = true;
            return;
        }
        m_reportedFailure = false;
        (kind == Kind::Change ? m_changeId : m_relayId) = reply.value();
        Q_EMIT delivered(reply.value());
    });
}
