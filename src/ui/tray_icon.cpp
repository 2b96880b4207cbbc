#include "ui/tray_icon.h"

#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture/reply_health.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "ui/chart_word.h"
#include "ui/shown_tool_tip.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDateTime>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;
using RunState = CaptureSession::RunState;

namespace {

// The sizes trays ask for, from a 16-pixel panel to a large one; Qt picks among them.
constexpr int kIconSides[] = {16, 22, 24, 32, 48, 64};

QIcon iconOf(const tray_look::Mark& mark) {
    QIcon icon;
    for (const int side : kIconSides)
        icon.addPixmap(QPixmap::fromImage(tray_look::markImage(mark, side)));
    return icon;
}

// Whether Qt hands the menu to a tray over the session bus, which it looks at once, as the first
// icon is made: a StatusNotifierWatcher is there with a host (as Qt's Unix theme asks it).
bool menuGoesOverTheBus() {
    static const bool overBus = [] {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        const QString watcher = u"org.kde.StatusNotifierWatcher"_s;
        if (!bus.isConnected() || !bus.interface() ||
            !bus.interface()->isServiceRegistered(watcher))
            return false;
        QDBusInterface host(watcher, u"/StatusNotifierWatcher"_s, watcher, bus);
        return host.property("IsStatusNotifierHostRegistered").toBool();
    }();
    return overBus;
}

// A menu entry's text takes "&" for its shortcut. Over the bus, where Qt passes the rest on as it
// is, the tray takes "_" for one too (chart names have them), and "__" for the underscore.
QString menuText(const QString& plain) {
    QString text = plain;
    text.replace(u'&', u"&&"_s);
    if (menuGoesOverTheBus())
        text.replace(u'_', u"__"_s);
    return text;
}

} // namespace

TrayIcon::TrayIcon(ChartSet& charts, QObject* parent)
    : QSystemTrayIcon(parent), m_charts(charts), m_menu(new QMenu),
      m_showWindow(m_menu->addAction(u"Show window"_s)),
      m_signalBoard(m_menu->addAction(u"Signal board"_s)), m_chartsEnd(nullptr),
      m_startStop(nullptr), m_history(nullptr), m_quit(nullptr) {
    m_start = [this] {
        if (m_charts.chart(0).missingSettings().isEmpty())
            m_charts.start();
    };
    m_menu->addSeparator();
    m_chartsEnd = m_menu->addSeparator();
    m_startStop = m_menu->addAction(u"Start"_s);
    m_history = m_menu->addAction(u"History\u2026"_s);
    m_menu->addSeparator();
    m_quit = m_menu->addAction(u"Quit"_s);
    setContextMenu(m_menu);

    connect(m_showWindow, &QAction::triggered, this, &TrayIcon::showWindowRequested);
    connect(m_signalBoard, &QAction::triggered, this, &TrayIcon::signalBoardRequested);
    connect(m_startStop, &QAction::triggered, this, &TrayIcon::startOrStop);
    connect(m_history, &QAction::triggered, this, &TrayIcon::historyRequested);
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    // The settings announce no changes: whether Start can start is looked at as the menu opens.
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::showState);
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == Trigger || reason == DoubleClick)
            Q_EMIT showWindowRequested();
    });

    charts.follow(this, [this](CaptureSession& chart) { follow(chart); });
    // The first chart is never removed: its word is the one icon's with a single chart.
    connect(&charts.chart(0), &CaptureSession::frameAnswered, this, &TrayIcon::onFrameAnswered);
    connect(&charts, &ChartSet::chartsChanged, this, &TrayIcon::showState);
    connect(&charts, &ChartSet::isRunningChanged, this, &TrayIcon::showState);
    connect(&charts.config().secrets(), &SecretStore::valueChanged, this, &TrayIcon::showState);
    m_clock.setSingleShot(true);
    connect(&m_clock, &QTimer::timeout, this, &TrayIcon::showToolTip);
    showState();
}

TrayIcon::~TrayIcon() {
    delete m_menu; // a menu has no parent object besides a widget
}

void TrayIcon::follow(CaptureSession& chart) {
    connect(&chart, &CaptureSession::signalChanged, this, &TrayIcon::showState);
    connect(&chart, &CaptureSession::runStateChanged, this, &TrayIcon::showState);
    connect(&chart, &CaptureSession::chartNameChanged, this, &TrayIcon::showState);
    connect(&chart.capture(), &CaptureService::isRunningChanged, this, &TrayIcon::showState);
    connect(&chart.health(), &ReplyHealth::lastGoodReplyChanged, this, &TrayIcon::showToolTip);
}

void TrayIcon::setStart(std::function<void()> start) {
    m_start = std::move(start);
}

bool TrayIcon::isShown() const {
    return isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayIcon::event(QEvent* event) {
    // A tray that embeds the icon asks for the tooltip as the pointer rests on it.
    if (event->type() == QEvent::ToolTip)
        showToolTip();
    return QSystemTrayIcon::event(event);
}

void TrayIcon::onFrameAnswered(const AnsweredFrame& frame) {
    if (!frame.reply.replied || frame.reply.status != 200 || frame.reply.signal.isEmpty())
        return;
    m_word = frame.reply.signal;
    m_rule = frame.reply.rule;
    showToolTip();
}

bool TrayIcon::anyRunning() const {
    const QList<CaptureSession*>& charts = m_charts.charts();
    return std::any_of(charts.cbegin(), charts.cend(),
                       [](const CaptureSession* chart) { return chart->capture().isRunning(); });
}

void TrayIcon::startOrStop() {
    if (anyRunning() || m_charts.isRunning())
        m_charts.stop();
    else
        m_start();
}

void TrayIcon::showState() {
    tray_look::Mark mark;
    if (m_charts.count() == 1) {
        const CaptureSession& chart = m_charts.chart(0);
        mark = tray_look::markFor(chart.runState(), chart.signalWord());
    } else {
        QList<RunState> states;
        for (const CaptureSession* chart : m_charts.charts())
            states.append(chart->runState());
        mark = tray_look::markForCharts(states);
    }
    if (!m_markShown || mark != m_mark) { // a new icon is a round trip to the tray
        m_mark = mark;
        m_markShown = true;
        setIcon(iconOf(mark));
    }
    showMenuState();
    showToolTip();
}

tray_look::ChartFacts TrayIcon::factsOf(const CaptureSession& chart, qint64 nowMs) const {
    tray_look::ChartFacts facts;
    facts.name = chart.chartName();
    facts.facts.state = chart.runState();
    const ChartWord word = chartWord(chart);
    facts.facts.signalWord = word.word;
    facts.facts.rule = word.rule;
    facts.facts.lastReply = chart.health().lastGoodReply();
    facts.facts.stateLine = chart.stateLineAt(nowMs);
    return facts;
}

void TrayIcon::showMenuState() {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    while (m_chartLines.size() < m_charts.count()) {
        auto* line = new QAction(m_menu);
        line->setEnabled(false);
        m_menu->insertAction(m_chartsEnd, line);
        m_chartLines.append(line);
    }
    while (m_chartLines.size() > m_charts.count())
        delete m_chartLines.takeLast();
    for (int i = 0; i < m_charts.count(); ++i) {
        const QString text = menuText(tray_look::chartMenuLine(factsOf(m_charts.chart(i), nowMs)));
        if (m_chartLines[i]->text() != text) // each change is a round trip to the tray
            m_chartLines[i]->setText(text);
    }
    const bool running = anyRunning() || m_charts.isRunning();
    m_startStop->setText(running ? u"Stop"_s : u"Start"_s);
    m_startStop->setEnabled(running || m_charts.chart(0).missingSettings().isEmpty());
}

void TrayIcon::showToolTip() {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime();
    const CaptureSession& first = m_charts.chart(0);
    const bool stopped = std::all_of(
        m_charts.charts().cbegin(), m_charts.charts().cend(),
        [](const CaptureSession* chart) { return chart->runState() == RunState::Stopped; });
    QString text;
    if (m_charts.count() == 1) {
        tray_look::ToolTipFacts facts;
        facts.state = first.runState();
        facts.signalWord = m_word;
        facts.rule = m_rule;
        facts.lastReply = first.health().lastGoodReply();
        facts.stateLine = first.stateLineAt(nowMs);
        // A reply that named no word is what the panel shows instead of one.
        if (facts.state == RunState::Running && first.signalWord().isEmpty())
            facts.stateLine = first.signalText();
        if (facts.state == RunState::Stopped)
            facts.missing = first.missingSettings();
        text = tray_look::toolTipText(facts, now);
    } else {
        QList<tray_look::ChartFacts> charts;
        for (const CaptureSession* chart : m_charts.charts())
            charts.append(factsOf(*chart, nowMs));
        text = tray_look::chartsToolTipText(charts, stopped ? first.missingSettings() : QString(),
                                            now);
    }
    const QString before = toolTip();
    if (text != before) {
        setToolTip(text);
        shown_tool_tip::replace(before, text); // on a tray that embeds the icon; others ask again
    }
    // The span of a failing state grows while nobody looks; its line changes with its seconds.
    // The menu's lines name no spans, so only the tooltip follows them.
    std::optional<qint64> nextMs;
    for (const CaptureSession* chart : m_charts.charts()) {
        const RunState state = chart->runState();
        if (state == RunState::Running || state == RunState::Stopped)
            continue;
        const qint64 lasted = std::max<qint64>(0, nowMs - chart->runStateSinceMs());
        const qint64 next = 1000 - lasted % 1000 + 5;
        nextMs = nextMs ? std::min(*nextMs, next) : next;
    }
    if (nextMs)
        m_clock.start(int(*nextMs));
    else
        m_clock.stop();
}
