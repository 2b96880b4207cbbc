#include "ui/tray_icon.h"

#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/reply_health.h"
#include "settings/config.h"
#include "settings/secret_store.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace {

// The sizes trays ask for, from a 16-pixel panel to a large one; Qt picks among them.
constexpr int kIconSides[] = {16, 22, 24, 32, 48, 64};

QIcon iconOf(const tray_look::Swatch& swatch) {
    QIcon icon;
    for (const int side : kIconSides)
        icon.addPixmap(QPixmap::fromImage(tray_look::swatchImage(swatch, side)));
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
    const tray_look::Swatch swatch =
        tray_look::swatchFor(m_session.runState(), m_session.signalWord());
    if (!m_swatchShown || swatch != m_swatch) { // a new icon is a round trip to the tray
        m_swatch = swatch;
        m_swatchShown = true;
        setIcon(iconOf(swatch));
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
    tray_look::ToolTipFacts facts;
    facts.state = m_session.runState();
    facts.signalWord = m_word;
    facts.rule = m_rule;
    facts.lastReply = m_session.health().lastGoodReply();
    facts.problem = m_session.runProblem();
    // A reply that named no word (a refused upload) is what the panel shows instead of one.
    if (facts.problem.isEmpty() && facts.state != CaptureSession::RunState::Stopped &&
        m_session.signalWord().isEmpty())
        facts.problem = m_session.signalText();
    if (facts.state == CaptureSession::RunState::Stopped)
        facts.missing = m_session.missingSettings();
    const QString text = tray_look::toolTipText(facts, QDateTime::currentDateTime());
    if (text != toolTip())
        setToolTip(text);
}
