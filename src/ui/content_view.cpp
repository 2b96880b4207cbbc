#include "ui/content_view.h"

#include "bridge/plain_http.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/reply_health.h"
#include "core/version.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "screen/screen_backend.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "ui/color_guide_view.h"
#include "ui/frame_preview.h"
#include "ui/history_window.h"
#include "ui/notice_list.h"
#include "ui/panel_style.h"
#include "ui/preferences_dialog.h"
#include "ui/region_pick_flow.h"
#include "ui/region_section.h"
#include "ui/settings_section.h"
#include "ui/signal_readout.h"
#include "ui/swatch.h"
#include "ui/timeline_strip.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The panel's fixed height: the columns of settings, the signal with its timeline and preview, and
// the line of notices. A 1366 x 768 laptop leaves about 700 points under a desktop bar and a title
// bar.
constexpr int kPanelHeight = 690;
constexpr int kMargin = 24;

// The notice lines, top to bottom.
const QString kErrorMessage = u"errorMessage"_s;
const QString kSignalFailure = u"signalFailure"_s;
const QString kKeyWarning = u"keyWarning"_s;
const QString kRegionWarning = u"regionWarning"_s;
const QString kPlainHttpWarning = u"plainHttpWarning"_s;
const QString kRegistrySummary = u"registrySummary"_s;
const QString kJournalProblem = u"journalProblem"_s;

} // namespace

ContentView::ContentView(QWidget* parent)
    : ContentView(*new CaptureSession(sessionScreenSource(), windowSystemScreenLister()), parent) {
    m_session.setParent(this);
}

ContentView::ContentView(CaptureSession& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
    setFixedSize(600, kPanelHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    root->setSpacing(20);
    root->addStretch(1); // the column sits in the middle of the fixed area
    root->addWidget(buildHeader());

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    Config& config = m_session.config();
    m_settings = new SettingsSection(config);
    connect(m_settings, &SettingsSection::serverEdited, this, &ContentView::showNotices);
    connect(m_settings, &SettingsSection::credentialsEdited, this, &ContentView::showStartEnabled);
    root->addWidget(m_settings);

    m_regionSection = new RegionSection(config);
    m_pickFlow = new RegionPickFlow(config, m_session.capture().screenSource(), this);
    connect(m_regionSection, &RegionSection::pickRequested, this,
            [this] { m_pickFlow->begin(m_region); });
    connect(m_regionSection, &RegionSection::windowPickRequested, this, [this] {
        m_launchNotice.clear();
        showNotices();
        m_pickFlow->beginWindowPick();
    });
    connect(m_pickFlow, &RegionPickFlow::failed, this, [this](const QString& message) {
        m_launchNotice = message;
        showNotices();
    });
    // Where the program cannot see other windows (the desktop portal), the user shares one.
    m_regionSection->setWindowPickOffered(m_session.capture().screenSource()->measuresInPoints());
    connect(m_pickFlow, &RegionPickFlow::regionChanged, this, &ContentView::setRegion);
    connect(m_pickFlow, &RegionPickFlow::previewReady, this,
            [this](const QImage& part) { m_preview->setFrame(part); });
    connect(m_pickFlow, &RegionPickFlow::finished, this, [this] {
        m_regionSection->showRegion();
        m_regionSection->pickButton()->setFocus();
    });
    root->addWidget(m_regionSection);

    root->addWidget(buildLatestSignal());
    root->addWidget(buildButtons());
    root->addStretch(1);

    const SecretStore& secrets = config.secrets();
    connect(&secrets, &SecretStore::valueChanged, this, [this] {
        m_settings->showApiKey();
        showStartEnabled();
    });
    connect(&secrets, &SecretStore::warningChanged, this, &ContentView::showNotices);
    CaptureService& capture = m_session.capture();
    connect(&capture, &CaptureService::isRunningChanged, this, &ContentView::showRunning);
    connect(&m_session, &CaptureSession::runStateChanged, this, &ContentView::showRunning);
    connect(&capture, &CaptureService::screenshotCountChanged, this,
            &ContentView::showScreenshotCount);
    connect(&capture, &CaptureService::errorMessageChanged, this, &ContentView::showNotices);
    connect(&m_session.signalDestinations(), &SignalDestinations::failureTextChanged, this,
            &ContentView::showNotices);
    connect(&m_session.health(), &ReplyHealth::warningChanged, this, &ContentView::showNotices);
    connect(&m_session.health(), &ReplyHealth::lastGoodReplyChanged, this,
            &ContentView::showLastGoodReply);
    connect(&capture, &CaptureService::warningMessageChanged, this, &ContentView::showNotices);
    connect(&capture, &CaptureService::sightChanged, this, &ContentView::showNotices);
    connect(&m_session.journal(), &Journal::problemChanged, this, &ContentView::showNotices);
    // An open history reads what the journal has written, not what is still on its way there.
    connect(&m_session.journal(), &Journal::written, this, [this] {
        if (m_history)
            m_history->refresh();
    });
    capture.setKeepsSentFrames(true); // for the preview
    connect(&capture, &CaptureService::lastFrameChanged, this,
            [this] { m_preview->setFrame(m_session.capture().lastFrame()); });
    connect(&m_session.bridge(), &TradeBridge::registrySummaryChanged, this, [this] {
        m_registryLoaded = true;
        showNotices();
    });

    showSettings();
    showRunning();
    showScreenshotCount();
    showLastGoodReply();
    showNotices();
}

// The history reads through the panel's reader: it goes first.
ContentView::~ContentView() {
    delete m_history;
}

Config& ContentView::config() const {
    return m_session.config();
}

CaptureService& ContentView::capture() const {
    return m_session.capture();
}

ReplyHealth& ContentView::health() const {
    return m_session.health();
}

RegionPicker* ContentView::picker() const {
    return m_pickFlow->picker();
}

ColorGuideView* ContentView::colorGuide() const {
    return m_colorGuide;
}

PreferencesDialog* ContentView::preferences() const {
    return m_preferences;
}

HistoryWindow* ContentView::history() const {
    return m_history;
}

QMessageBox* ContentView::resetConfirmation() const {
    return m_resetConfirmation;
}

void ContentView::showHistory() {
    if (!m_history) {
        if (!m_journalReader)
            m_journalReader = std::make_unique<JournalReader>(m_session.journal().path());
        m_history = new HistoryWindow(*m_journalReader);
        m_history->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

// The title, the version line and whether the capture runs.
QWidget* ContentView::buildHeader() {
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    const QString release = u"V"_s + QString::number(kVersionMinor);
    auto* title = new QLabel(u"SOVRA Capture "_s + release);
    title->setFont(panel_style::largeTitleFont());
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* subtitle =
        new QLabel(release + u" \u00B7 plain MT5 chart \u00B7 server pairs/rulebook registry"_s);
    subtitle->setFont(panel_style::captionFont());
    panel_style::setTextColour(subtitle, panel_style::secondaryText());
    column->addWidget(subtitle, 0, Qt::AlignHCenter);

    auto* statusRow = new QWidget;
    auto* status = new QHBoxLayout(statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    m_statusDot = new Swatch(QSize(12, 12), Swatch::Shape::Circle, panel_style::red());
    m_statusDot->setObjectName(u"statusDot"_s);
    m_statusText = new QLabel;
    m_statusText->setObjectName(u"statusText"_s);
    m_statusText->setFont(panel_style::headlineFont());
    status->addWidget(m_statusDot);
    status->addWidget(m_statusText);
    column->addWidget(statusRow, 0, Qt::AlignHCenter);
    return header;
}

QWidget* ContentView::buildLatestSignal() {
    auto* group = new QGroupBox(u"Latest Signal"_s);
    auto* line = panel_style::groupLayout<QHBoxLayout>(group);
    m_signal = new SignalReadout(m_session);
    m_screenshots = new QLabel;
    m_screenshots->setObjectName(u"screenshotCount"_s);
    m_screenshots->setFont(panel_style::captionFont());
    m_lastGoodReply = new QLabel;
    m_lastGoodReply->setObjectName(u"lastGoodReply"_s);
    m_lastGoodReply->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_lastGoodReply, panel_style::secondaryText());
    m_preview = new FramePreview(QSize(144, 81));
    // The counts sit under the signal, so the signal keeps the width the preview leaves.
    auto* counts = new QHBoxLayout;
    counts->setSpacing(12);
    counts->addWidget(m_screenshots);
    counts->addWidget(m_lastGoodReply);
    counts->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->addStretch(1);
    texts->addWidget(m_signal);
    texts->addLayout(counts);
    texts->addSpacing(4);
    texts->addWidget(new TimelineStrip(m_session.timeline()));
    texts->addStretch(1);
    line->addLayout(texts, 1);
    line->addSpacing(10);
    line->addWidget(m_preview);
    return group;
}

// The button row, with the notices close beneath it.
QWidget* ContentView::buildButtons() {
    auto* actions = new QWidget;
    auto* column = new QVBoxLayout(actions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* line = new QHBoxLayout;
    line->setSpacing(20);
    m_startStop = new QPushButton;
    m_startStop->setMinimumWidth(90);
    connect(m_startStop, &QPushButton::clicked, this, &ContentView::startOrStop);
    auto* colorGuide = new QPushButton(u"Color Guide"_s);
    connect(colorGuide, &QPushButton::clicked, this, &ContentView::loadRegistryAndShowGuide);
    auto* reset = new QPushButton(u"Reset"_s);
    connect(reset, &QPushButton::clicked, this, &ContentView::resetSettings);
    line->addStretch(1);
    line->addWidget(m_startStop);
    line->addWidget(colorGuide);
    auto* preferences = new QPushButton(u"Preferences\u2026"_s);
    connect(preferences, &QPushButton::clicked, this, &ContentView::showPreferences);
    line->addWidget(preferences);
    auto* history = new QPushButton(u"History\u2026"_s);
    history->setToolTip(u"Every change of signal with the picture the server saw"_s);
    connect(history, &QPushButton::clicked, this, &ContentView::showHistory);
    line->addWidget(history);
    line->addWidget(reset);
    line->addStretch(1);
    column->addLayout(line);

    m_notices = new NoticeList;
    m_notices->addLine(kErrorMessage, panel_style::red());
    m_notices->addLine(kSignalFailure, panel_style::red());
    m_notices->addLine(kKeyWarning, panel_style::warning());
    m_notices->addLine(kRegionWarning, panel_style::warning());
    m_notices->addLine(kPlainHttpWarning, panel_style::warning());
    m_notices->addLine(kJournalProblem, panel_style::red());
    m_notices->addLine(kRegistrySummary, panel_style::secondaryText());
    column->addWidget(m_notices);
    return actions;
}

void ContentView::setRegion(const QRectF& region) {
    m_region = region;
    Q_EMIT regionChanged(m_region);
}

bool ContentView::startWithStoredSettings(const QString& notice) {
    if (m_session.capture().isRunning())
        return true;
    if (!m_startStop->isEnabled()) {
        m_launchNotice = notice;
        showNotices();
        return false;
    }
    startOrStop();
    return true;
}

void ContentView::startOrStop() {
    if (m_session.capture().isRunning()) {
        m_session.stop();
        return;
    }
    m_launchNotice.clear();
    showNotices();
    // Always the stored rectangle, as stored: the panel's own region is the picker's business.
    m_session.start(); // the window system's screens are known at once, so this starts now
}

void ContentView::loadRegistryAndShowGuide() {
    m_session.bridge().loadRegistry(m_session.config()); // runs on; its outcome is published
    if (m_colorGuide)
        return;
    QWidget* host = window();
    m_colorGuide = new ColorGuideView(host);
    m_colorGuide->setAttribute(Qt::WA_DeleteOnClose);
    // Like a sheet: hanging from the top edge of the window, centred across it.
    m_colorGuide->move(host->mapToGlobal(QPoint((host->width() - m_colorGuide->width()) / 2, 0)));
    m_colorGuide->open();
}

void ContentView::showPreferences() {
    if (m_preferences) {
        m_preferences->raise();
        m_preferences->activateWindow();
        return;
    }
    m_preferences = new PreferencesDialog(m_session.config(), window());
    m_preferences->setAttribute(Qt::WA_DeleteOnClose);
    m_preferences->show();
}

// The key leaves the credential store with the rest, so one stray click must not do it: the user
// is told what goes and has to say so; anything else keeps the settings.
void ContentView::resetSettings() {
    if (m_resetConfirmation) {
        m_resetConfirmation->raise();
        m_resetConfirmation->activateWindow();
        return;
    }
    auto* ask =
        new QMessageBox(QMessageBox::Warning, u"Reset Settings"_s,
                        u"Reset the settings to their defaults?"_s, QMessageBox::NoButton, this);
    ask->setObjectName(u"resetConfirmation"_s);
    ask->setTextFormat(Qt::PlainText);
    // What Config::resetToDefaults clears, no more and no less.
    ask->setInformativeText(
        u"This removes the API key from the system's credential store, and sets back the server "
        u"URL, the account ID, the interval, the capture region (with the display and the window "
        u"it was picked on) and the terminals chosen under Preferences; the device gets a new "
        u"ID. It cannot be undone. The other preferences and the journal of signals stay."_s);
    QPushButton* reset = ask->addButton(u"Reset Settings"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = ask->addButton(u"Keep Settings"_s, QMessageBox::RejectRole);
    ask->setDefaultButton(keep);
    ask->setEscapeButton(keep);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton* answer) {
        if (answer != reset)
            return;
        m_session.config().resetToDefaults(); // the capture runs on; the panel's region stays
        showSettings();
        showNotices();
    });
    m_resetConfirmation = ask;
    ask->open(); // the GUI thread goes on meanwhile
}

void ContentView::showSettings() {
    m_settings->showSettings();
    m_regionSection->showRegion();
    showStartEnabled();
}

void ContentView::showStartEnabled() {
    m_startStop->setEnabled(m_session.missingSettings().isEmpty());
}

void ContentView::showRunning() {
    const bool running = m_session.capture().isRunning();
    // Running, but not live: the line under the word says why.
    const bool live = m_session.runState() == CaptureSession::RunState::Running;
    m_statusDot->setColour(!running ? panel_style::red()
                           : live   ? panel_style::green()
                                    : panel_style::warning());
    m_statusText->setText(running ? u"Running"_s : u"Stopped"_s);
    m_startStop->setText(running ? u"Stop"_s : u"Start"_s);
    panel_style::setProminent(m_startStop, running ? panel_style::red() : panel_style::green());
    m_regionSection->setPickEnabled(!running);
}

void ContentView::showScreenshotCount() {
    m_screenshots->setText(u"Screenshots: "_s +
                           QString::number(m_session.capture().screenshotCount()));
}

void ContentView::showNotices() {
    const CaptureService& capture = m_session.capture();
    const Config& config = m_session.config();
    m_notices->setText(kRegistrySummary,
                       m_registryLoaded ? m_session.bridge().registrySummary() : QString());
    const QString error = capture.errorMessage();
    m_notices->setText(kErrorMessage, error.isEmpty() ? m_launchNotice : error);
    m_notices->setText(kKeyWarning, config.secrets().warning());
    m_notices->setText(kSignalFailure, m_session.signalDestinations().failureText());
    m_notices->setText(kPlainHttpWarning,
                       sendsKeyUnencrypted(config.serverURL())
                           ? u"Plain http to another machine: the API key travels unencrypted."_s
                           : QString());
    m_notices->setText(kJournalProblem, m_session.journal().problem());
    // What the ticks see of the chart says more than what Start saw of the region.
    const QString sight = capture.sightMessage();
    m_notices->setText(kRegionWarning, sight.isEmpty() ? capture.warningMessage() : sight,
                       !sight.isEmpty() && capture.sightBlocks() ? panel_style::red()
                                                                 : panel_style::warning());
}

void ContentView::showLastGoodReply() {
    const QDateTime last = m_session.health().lastGoodReply();
    m_lastGoodReply->setText(last.isValid() ? u"Last good reply "_s + last.toString(u"HH:mm:ss"_s)
                                            : QString());
}
