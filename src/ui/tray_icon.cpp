#include "ui/tray_icon.h"

#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/reply_health.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "ui/shown_tool_tip.h"

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The sizes trays ask for, from a 16-pixel panel to a large one; Qt picks among them.
constexpr int kIconSides[] = {16, 22, 24, 32, 48, 64};

QIcon iconOf(const tray_look::Mark& mark) {
    QIcon icon;
    for (const int side : kIconSides)
        icon.addPixmap(QPixmap::fromImage(tray_look::markImage(mark, side)));
    return icon;
}

} // namespace

TrayIcon::TrayIcon(CaptureSession& session, QObject* parent)
    : QSystemTrayIcon(parent), m_session(session), m_menu(new QMenu),
      m_showWindow(m_menu->addAction(u"Show window"_s)), m_startStop(nullptr), m_history(nullptr),
      m_quit(nullptr) {
    m_start = [this] {
        if (m_session.missingSettings().isEmpty())
            m_session.start();
    };
    m_menu->addSeparator();
    m_startStop = m_menu->addAction(u"Start"_s);
    m_history = m_menu->addAction(u"History\u2026"_s);
    m_menu->addSeparator();
    m_quit = m_menu->addAction(u"Quit"_s);
    setContextMenu(m_menu);

    connect(m_showWindow, &QAction::triggered, this, &TrayIcon::showWindowRequested);
    connect(m_startStop, &QAction::triggered, this, &TrayIcon::startOrStop);
    connect(m_history, &QAction::triggered, this, &TrayIcon::historyRequested);
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    // The settings announce no changes: whether Start can start is looked at as the menu opens.
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::showState);
    connect(this, &QSystemTrayIcon::activated, this, [this](ActivationReason reason) {
        if (reason == Trigger || reason == DoubleClick)
            Q_EMIT showWindowRequested();
    });

    connect(&session, &CaptureSession::signalChanged, this, &TrayIcon::showState);
    connect(&session, &CaptureSession::runStateChanged, this, &TrayIcon::showState);
    connect(&session, &CaptureSession::frameAnswered, this, &TrayIcon::onFrameAnswered);
    connect(&session.capture(), &CaptureService::isRunningChanged, this, &TrayIcon::showState);
    connect(&session.health(), &ReplyHealth::lastGoodReplyChanged, this, &TrayIcon::showToolTip);
    connect(&session.config().secrets(), &SecretStore::valueChanged, this, &TrayIcon::showState);
    m_clock.setSingleShot(true);
    connect(&m_clock, &QTimer::timeout, this, &TrayIcon::showToolTip);
    showState();
}

TrayIcon::~TrayIcon() {
    delete m_menu; // a menu has no parent object besides a widget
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

void TrayIcon::startOrStop() {
    if (m_session.capture().isRunning())
        m_session.stop();
    else
        m_start();
}

void TrayIcon::showState() {
    const tray_look::Mark mark = tray_look::markFor(m_session.runState(), m_session.signalWord());
    if (!m_markShown || mark != m_mark) { // a new icon is a round trip to the tray
        m_mark = mark;
        m_markShown = true;
        setIcon(iconOf(mark));
    }
    showMenuState();
    showToolTip();
}

void TrayIcon::showMenuState() {
    const bool running = m_session.capture().isRunning();
    m_startStop->setText(running ? u"Stop"_s : u"Start"_s);
    m_startStop->setEnabled(running || m_session.missingSettings().isEmpty());
}

void TrayIcon::showToolTip() {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    tray_look::ToolTipFacts facts;
    facts.state = m_session.runState();
    facts.signalWord = m_word;
    facts.rule = m_rule;
    facts.lastReply = m_session.health().lastGoodReply();
    facts.stateLine = m_session.stateLineAt(nowMs);
    // A reply that named no word is what the panel shows instead of one.
    if (facts.state == CaptureSession::RunState::Running && m_session.signalWord().isEmpty())
        facts.stateLine = m_session.signalText();
    if (facts.state == CaptureSession::RunState::Stopped)
        facts.missing = m_session.missingSettings();
    const QString text =
        tray_look::toolTipText(facts, QDateTime::fromMSecsSinceEpoch(nowMs).toLocalTime());
    const QString before = toolTip();
    if (text != before) {
        setToolTip(text);
        shown_tool_tip::replace(before, text); // on a tray that embeds the icon; others ask again
    }
    // The span of a failing state grows while nobody looks; the line changes with its seconds.
    const bool counting = facts.state != CaptureSession::RunState::Running &&
                          facts.state != CaptureSession::RunState::Stopped;
    if (!counting) {
        m_clock.stop();
        return;
    }
    const qint64 lasted = std::max<qint64>(0, nowMs - m_session.runStateSinceMs());
    m_clock.start(int(1000 - lasted % 1000) + 5);
}
