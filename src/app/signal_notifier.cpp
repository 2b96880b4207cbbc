#include "app/signal_notifier.h"

#include "app/failure_spell.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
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

// What the notifier follows of one chart: its word, its spell and the notifications of it on
// screen.
class SignalNotifier::ChartWatch : public QObject {
public:
    ChartWatch(CaptureSession& chart, QObject* parent)
        : QObject(parent), chart(chart), spell(new FailureSpell(chart, this)) {}

    CaptureSession& chart;
    FailureSpell* spell;
    QString lastWord;
    uint changeId = 0;
    uint relayId = 0;
};

SignalNotifier::SignalNotifier(ChartSet& charts, std::function<bool()> windowIsActive,
                               QObject* parent)
    : QObject(parent), m_charts(charts), m_windowIsActive(std::move(windowIsActive)) {
    charts.follow(
        this, [this](CaptureSession& chart) { follow(chart); },
        [this](CaptureSession& chart) { forget(chart); });
}

SignalNotifier::~SignalNotifier() = default;

FailureSpell* SignalNotifier::failureSpell(const CaptureSession& chart) const {
    for (const ChartWatch* watch : m_watches)
        if (&watch->chart == &chart)
            return watch->spell;
    return nullptr;
}

void SignalNotifier::follow(CaptureSession& chart) {
    auto* watch = new ChartWatch(chart, this);
    m_watches.append(watch);
    connect(&chart, &CaptureSession::signalChanged, watch, [this, watch] { onSignal(*watch); });
    connect(watch->spell, &FailureSpell::began, watch, [this, watch] { onSpellBegan(*watch); });
    connect(watch->spell, &FailureSpell::ended, watch, [this, watch] { onSpellEnded(*watch); });
}

// Its notifications on screen stay: they tell of what happened.
void SignalNotifier::forget(const CaptureSession& chart) {
    for (qsizetype i = 0; i < m_watches.size(); ++i) {
        if (&m_watches[i]->chart == &chart) {
            delete m_watches.takeAt(i);
            return;
        }
    }
}

void SignalNotifier::onSignal(ChartWatch& watch) {
    const CaptureSession& chart = watch.chart;
    const QString received = chart.signalWord();
    const QString word = received.toUpper();
    if (!kSignalWords.contains(word) || word == watch.lastWord)
        return; // errors are shown in the window and on the console, not as notifications
    watch.lastWord = word;
    if (!chart.config().notifyOnChange() || (m_windowIsActive && m_windowIsActive()))
        return;
    // The reply's status and rule, which follow the word in the window's text.
    const QString text = chart.signalText();
    const QString prefix = received + kSeparator;
    notify({&watch, Kind::Change, chart.chartName() + u": "_s + word,
            text.startsWith(prefix) ? text.mid(prefix.size()) : QString()});
}

void SignalNotifier::onSpellBegan(ChartWatch& watch) {
    const CaptureSession& chart = watch.chart;
    if (!chart.config().notifyOnFailure())
        return;
    // Critical: a desktop keeps it until it is seen, as the terminal trades on the last word.
    notify({&watch, Kind::Relay, chart.chartName() + u": Signal relay failing"_s,
            chart.stateLineAt(QDateTime::currentMSecsSinceEpoch()), true});
}

void SignalNotifier::onSpellEnded(ChartWatch& watch) {
    const CaptureSession& chart = watch.chart;
    if (!chart.config().notifyOnFailure())
        return;
    notify({&watch, Kind::Relay, chart.chartName() + u": Signal relay works again"_s,
            u"Frames are sent and answered again."_s});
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
    // A removed chart's notice goes as a new one: nothing of it is on screen to replace.
    const uint shownId = !notice.chart                 ? 0
                         : notice.kind == Kind::Change ? notice.chart->changeId
                                                       : notice.chart->relayId;
    QVariantMap hints;
    if (notice.urgent)
        hints.insert(u"urgency"_s, QVariant::fromValue(uchar(2)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, u"Notify"_s);
    call << u"SOVRA Capture"_s << shownId << u"sovra-capture"_s << notice.summary
         << (markup ? markupEscaped(notice.body) : notice.body) << QStringList() << hints
         << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, chart = notice.chart, kind = notice.kind] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    if (!m_reportedFailure)
                        consoleLine(u"Desktop notification failed: "_s + reply.error().message());
                    m_reportedFailure = true;
                    return;
                }
                m_reportedFailure = false;
                if (chart)
                    (kind == Kind::Change ? chart->changeId : chart->relayId) = reply.value();
                Q_EMIT delivered(reply.value());
            });
}
