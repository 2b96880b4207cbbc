#include "ui/content_view.h"

#include "bridge/plain_http.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture/reply_health.h"
#include "core/chart_name.h"
#include "core/version.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "screen/screen_backend.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "terminals/native_path.h"
#include "terminals/signal_destinations.h"
#include "ui/chart_name_dialog.h"
#include "ui/chart_tabs.h"
#include "ui/color_guide_view.h"
#include "ui/eliding_label.h"
#include "ui/frame_preview.h"
#include "ui/history_window.h"
#include "ui/notice_list.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/preferences_dialog.h"
#include "ui/region_pick_flow.h"
#include "ui/region_section.h"
#include "ui/settings_section.h"
#include "ui/signal_readout.h"
#include "ui/swatch.h"
#include "ui/timeline_strip.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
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
const QString kDisabledChart = u"disabledChart"_s; // and its number, from 1

// The settings group a chart being added keeps its target in until it is named: no chart's
// (Config::storedChartGroups reads only chart_<number>).
const QString kNewChartGroup = u"new_chart_target"_s;

// What a pick stores, from one chart's settings to another's.
void copyTarget(const Config& from, Config& to) {
    to.setRegionX(from.regionX());
    to.setRegionY(from.regionY());
    to.setRegionW(from.regionW());
    to.setRegionH(from.regionH());
    to.setRegionDisplay(from.regionDisplay());
    to.setRegionScale(from.regionScale());
    if (const std::optional<QString> window = from.regionWindow())
        to.setRegionWindow(*window);
    else
        to.clearRegionWindow();
    to.setRegionAnchorWindow(from.regionAnchorText());
}

} // namespace

ContentView::ContentView(QWidget* parent)
    : ContentView(*new ChartSet(sessionScreenSource(), windowSystemScreenLister()), parent) {
    m_charts.setParent(this); // after every widget: the charts go last
}

ContentView::ContentView(ChartSet& charts, QWidget* parent)
    : QWidget(parent), m_charts(charts), m_shown(&charts.chart(0)) {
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

    Config& shared = m_charts.config();
    m_settings = new SettingsSection(shared);
    connect(m_settings, &SettingsSection::serverEdited, this, &ContentView::showNotices);
    connect(m_settings, &SettingsSection::credentialsEdited, this, &ContentView::showStartEnabled);
    root->addWidget(m_settings);

    m_regionSection = new RegionSection(session().config());
    buildPickFlow();
    root->addWidget(m_regionSection);

    root->addWidget(buildLatestSignal());
    root->addWidget(buildButtons());
    root->addStretch(1);

    const SecretStore& secrets = shared.secrets();
    connect(&secrets, &SecretStore::valueChanged, this, [this] {
        m_settings->showApiKey();
        showStartEnabled();
    });
    connect(&secrets, &SecretStore::warningChanged, this, &ContentView::showNotices);
    connect(&m_charts, &ChartSet::isRunningChanged, this, &ContentView::showRunning);
    connect(&m_charts.journal(), &Journal::problemChanged, this, &ContentView::showNotices);
    // An open history reads what the journal has written, not what is still on its way there.
    connect(&m_charts.journal(), &Journal::written, this, [this] {
        if (m_history)
            m_history->refresh();
    });
    // The registry is the server's, which every chart shares: the first chart's bridge loads it.
    connect(&m_charts.chart(0).bridge(), &TradeBridge::registrySummaryChanged, this, [this] {
        m_registryLoaded = true;
        showNotices();
    });

    for (CaptureSession* chart : m_charts.charts())
        followChart(*chart);
    connect(&m_charts, &ChartSet::chartAdded, this,
            [this](int index) { followChart(m_charts.chart(index)); });
    // Away from a chart before it goes, so nothing shown holds on to it.
    connect(&m_charts, &ChartSet::chartRemoving, this, [this](int index) {
        m_frameTimes.remove(&m_charts.chart(index));
        if (&m_charts.chart(index) == m_shown)
            selectChart(0);
    });
    connect(&m_charts, &ChartSet::chartsChanged, this, [this] {
        m_tabs->setCurrent(selectedChart());
        placeAddButton();
        showRunning();
    });

    showSettings();
    bindSelected();
    placeAddButton();
}

// The history reads through the panel's reader: it goes first.
ContentView::~ContentView() {
    delete m_history;
    delete m_binding;
    m_binding = nullptr;
    // Charts of the panel's own go after its widgets; none of them may reach the panel meanwhile.
    m_charts.disconnect(this);
    for (CaptureSession* chart : m_charts.charts()) {
        chart->disconnect(this);
        chart->capture().disconnect(this);
    }
    if (m_newTarget)
        Config::removeChartGroup(kNewChartGroup);
}

void ContentView::buildPickFlow() {
    m_pickFlow = new RegionPickFlow(session().config(), m_charts.screenSource(), this);
    connect(m_regionSection, &RegionSection::pickRequested, this,
            [this] { m_pickFlow->begin(session().config().regionRect()); });
    connect(m_regionSection, &RegionSection::windowPickRequested, this, [this] {
        m_launchNotice.clear();
        showNotices();
        m_pickFlow->beginWindowPick();
    });
    connect(m_pickFlow, &RegionPickFlow::failed, this, [this](const QString& message) {
        if (m_newTarget) { // a chart being added that got no window: nothing is added
            m_pickFlow->setConfig(session().config());
            m_newTarget.reset();
            Config::removeChartGroup(kNewChartGroup);
            m_charts.forgetShare(m_newChartGroup);
        }
        m_launchNotice = message;
        showNotices();
    });
    // Where the program cannot see other windows (the desktop portal), the user shares one.
    m_regionSection->setWindowPickOffered(m_charts.screenSource()->measuresInPoints());
    connect(m_pickFlow, &RegionPickFlow::regionChanged, this, &ContentView::setRegion);
    connect(m_pickFlow, &RegionPickFlow::stored, this, [this](const QString& windowTitle) {
        if (!m_newTarget)
            return;
        m_newTargetPicked = true;
        m_newTargetTitle = windowTitle;
    });
    connect(m_pickFlow, &RegionPickFlow::previewReady, this, [this](const QImage& part) {
        if (m_newTarget || m_nameDialog)
            m_newTargetPreview = part; // the new chart's, once it is there
        else
            m_preview->setFrame(part);
    });
    connect(m_pickFlow, &RegionPickFlow::finished, this, [this] {
        if (m_newTarget) {
            m_pickFlow->setConfig(session().config());
            if (m_newTargetPicked) {
                askForNewChartName(m_newTargetTitle);
            } else {
                m_newTarget.reset();
                Config::removeChartGroup(kNewChartGroup);
                m_charts.forgetShare(m_newChartGroup);
            }
            return;
        }
        m_regionSection->showRegion();
        m_regionSection->pickButton()->setFocus();
    });
}

void ContentView::followChart(CaptureSession& chart) {
    CaptureService& capture = chart.capture();
    capture.setKeepsSentFrames(true); // for the preview
    connect(&capture, &CaptureService::lastFrameChanged, this, [this, &chart] {
        m_frameTimes.insert(&chart, QDateTime::currentDateTime());
        if (&chart == &session())
            m_preview->setFrame(chart.capture().lastFrame(), m_frameTimes.value(&chart));
    });
    // A frame that repeats the last picture is sent all the same: its time is the latest.
    connect(&capture, &CaptureService::screenshotCountChanged, this, [this, &chart] {
        if (chart.capture().lastFrame().isNull())
            return;
        m_frameTimes.insert(&chart, QDateTime::currentDateTime());
        if (&chart == &session())
            m_preview->setFrameTime(m_frameTimes.value(&chart));
    });
    // The status line tells of every chart.
    connect(&chart, &CaptureSession::runStateChanged, this, &ContentView::showRunning);
    connect(&capture, &CaptureService::isRunningChanged, this, &ContentView::showRunning);
}

CaptureSession& ContentView::session() const {
    return *m_shown;
}

int ContentView::selectedChart() const {
    return m_charts.indexOf(m_shown);
}

Config& ContentView::config() const {
    return session().config();
}

CaptureService& ContentView::capture() const {
    return session().capture();
}

ReplyHealth& ContentView::health() const {
    return session().health();
}

void ContentView::selectChart(int index) {
    if (index < 0 || index >= m_charts.count() || (&m_charts.chart(index) == m_shown && m_binding))
        return;
    m_shown = &m_charts.chart(index);
    bindSelected();
}

// Every part that shows one chart shows the selected one from now on.
void ContentView::bindSelected() {
    delete m_binding;
    m_binding = new QObject(this);
    CaptureSession& chart = session();
    CaptureService& capture = chart.capture();
    m_tabs->setCurrent(selectedChart());
    m_settings->setChartConfig(chart.config());
    m_regionSection->setConfig(chart.config());
    m_pickFlow->setConfig(chart.config());
    m_signal->setSession(chart);
    m_strip->setTimeline(chart.timeline());
    m_preview->setFrame(capture.lastFrame(), m_frameTimes.value(&chart));

    const auto notices = [this] { showNotices(); };
    connect(&capture, &CaptureService::screenshotCountChanged, m_binding,
            [this] { showScreenshotCount(); });
    connect(&capture, &CaptureService::errorMessageChanged, m_binding, notices);
    connect(&capture, &CaptureService::warningMessageChanged, m_binding, notices);
    connect(&capture, &CaptureService::sightChanged, m_binding, notices);
    connect(&chart.signalDestinations(), &SignalDestinations::failureTextChanged, m_binding,
            notices);
    connect(&chart.signalDestinations(), &SignalDestinations::wordWritten, m_binding,
            [this] { showWritten(); });
    connect(&chart.health(), &ReplyHealth::warningChanged, m_binding, notices);
    connect(&chart.health(), &ReplyHealth::lastGoodReplyChanged, m_binding,
            [this] { showLastGoodReply(); });

    showRunning();
    showScreenshotCount();
    showLastGoodReply();
    showWritten();
    showNotices();
}

QAbstractButton* ContentView::addChartButton() const {
    return m_addChart;
}

RegionPicker* ContentView::picker() const {
    return m_pickFlow->picker();
}

ChartNameDialog* ContentView::nameDialog() const {
    return m_nameDialog;
}

QMessageBox* ContentView::removeConfirmation() const {
    return m_removeConfirmation;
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
            m_journalReader = std::make_unique<JournalReader>(m_charts.journal().path());
        m_history = new HistoryWindow(*m_journalReader);
        m_history->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_history->show();
    m_history->raise();
    m_history->activateWindow();
}

// The chart tabs (with several charts), the title line with the board's button and "+", the
// version line and whether the capture runs.
QWidget* ContentView::buildHeader() {
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    m_tabs = new ChartTabs(m_charts);
    connect(m_tabs, &ChartTabs::currentChanged, this, &ContentView::selectChart);
    connect(m_tabs, &ChartTabs::renameRequested, this, &ContentView::renameChart);
    connect(m_tabs, &ChartTabs::removeRequested, this, &ContentView::removeChart);

    m_addChart = new QToolButton;
    m_addChart->setObjectName(u"addChart"_s);
    m_addChart->setText(u"+"_s);
    m_addChart->setAccessibleName(u"Add Chart"_s);
    m_addChart->setAutoRaise(true);
    m_addChart->setFont(panel_style::headlineFont());
    connect(m_addChart, &QToolButton::clicked, this, &ContentView::addChart);

    auto* board = m_boardButton = new QToolButton;
    board->setObjectName(u"showBoard"_s);
    board->setText(u"Board"_s);
    board->setToolTip(u"Every chart's latest signal in a window of its own"_s);
    board->setAutoRaise(true);
    connect(board, &QToolButton::clicked, this, &ContentView::signalBoardRequested);

    const QString release = u"V"_s + QString::number(kVersionMinor);
    m_title = new QLabel(u"SOVRA Capture "_s + release);
    m_title->setFont(panel_style::largeTitleFont());
    // The small buttons share the title's line, so they cost the panel no height; with several
    // charts their tabs take the title's place (the window's title still names the program).
    auto* line = new QWidget;
    m_tabRow = new QHBoxLayout(line);
    m_tabRow->setContentsMargins(0, 0, 0, 0);
    m_tabRow->setSpacing(6);
    m_tabRow->addWidget(board);
    m_tabRow->addWidget(m_tabs, 1);
    m_tabRow->addStretch(); // takes the room only while the tabs are hidden
    m_tabRow->addWidget(m_addChart);
    m_titleRow = new QGridLayout;
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_titleRow->addWidget(m_title, 0, 0, Qt::AlignHCenter);
    m_titleRow->addWidget(line, 0, 0);
    column->addLayout(m_titleRow);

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

// With several charts the tabs show in the title's place, "Board" before them and "+" at their
// end.
void ContentView::placeAddButton() {
    m_title->setVisible(m_charts.count() <= 1);
    // One chart's word is the panel's own: the panel looks as it did before there were charts.
    m_boardButton->setVisible(m_charts.count() > 1);
    const bool full = m_charts.count() >= kMaxCharts;
    m_addChart->setEnabled(!full);
    m_addChart->setToolTip(full
                               ? u"No more than %1 charts can be relayed at once."_s.arg(kMaxCharts)
                               : u"Add a chart: pick its region, then name it"_s);
}

QWidget* ContentView::buildLatestSignal() {
    auto* group = new QGroupBox(u"Latest Signal"_s);
    auto* line = panel_style::groupLayout<QHBoxLayout>(group);
    m_signal = new SignalReadout(session());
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
    m_strip = new TimelineStrip(session().timeline());
    texts->addWidget(m_strip);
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
    // The charts the settings name but that are not run: read once, when the charts are.
    const QStringList disabled = m_charts.disabledCharts();
    for (qsizetype i = 0; i < disabled.size(); ++i) {
        const QString name = kDisabledChart + QString::number(i + 1);
        m_notices->addLine(name, panel_style::red());
        m_notices->setText(name, disabled[i]);
    }
    m_notices->addLine(kRegistrySummary, panel_style::secondaryText());
    column->addWidget(m_notices);
    return actions;
}

void ContentView::setRegion(const QRectF& region) {
    m_region = region;
    Q_EMIT regionChanged(m_region);
}

namespace {

// Whether any chart captures: a Start whose region is not there captures nothing, and says so.
bool anyCaptures(const ChartSet& charts) {
    for (const CaptureSession* chart : charts.charts())
        if (chart->capture().isRunning())
            return true;
    return false;
}

} // namespace

bool ContentView::startWithStoredSettings(const QString& notice) {
    if (anyCaptures(m_charts))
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
    if (anyCaptures(m_charts)) {
        m_charts.stop();
        return;
    }
    m_launchNotice.clear();
    showNotices();
    // Always the stored rectangles, as stored: the panel's own region is the picker's business.
    m_charts.start(); // the window system's screens are known at once, so this starts now
}

void ContentView::addChart() {
    if (m_newTarget || m_nameDialog || picker() || m_charts.count() >= kMaxCharts)
        return;
    // As today's pick: on a desktop where windows are shared, the user says which way.
    if (m_regionSection->windowPickButton()->isVisibleTo(m_regionSection)) {
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        connect(menu->addAction(u"Select Region with Mouse"_s), &QAction::triggered, this,
                [this] { beginAdding(false); });
        connect(menu->addAction(u"Pick a Window\u2026"_s), &QAction::triggered, this,
                [this] { beginAdding(true); });
        menu->popup(m_addChart->mapToGlobal(QPoint(0, m_addChart->height())));
        return;
    }
    beginAdding(false);
}

void ContentView::beginAdding(bool window) {
    if (m_newTarget || m_nameDialog || picker())
        return;
    Config::removeChartGroup(kNewChartGroup); // nothing of an earlier pick is taken on
    m_newTarget = std::make_unique<Config>(m_charts.config().secrets(), kNewChartGroup);
    // The picker opens on the selected chart's region, as a start for the new one.
    copyTarget(session().config(), *m_newTarget);
    m_newTargetPicked = false;
    m_newTargetTitle.clear();
    m_newTargetPreview = QImage();
    // A window shared for it is kept for the group it will have.
    m_newChartGroup = m_charts.nextChartGroup();
    m_pickFlow->setConfig(*m_newTarget, m_newChartGroup);
    m_launchNotice.clear();
    showNotices();
    if (window)
        m_pickFlow->beginWindowPick();
    else
        m_pickFlow->begin(m_newTarget->regionRect());
}

void ContentView::askForNewChartName(const QString& windowTitle) {
    const QString proposed = proposedChartName(windowTitle, m_charts.names());
    auto* dialog = new ChartNameDialog(
        u"Add Chart"_s, proposed,
        [this](const QString& name) { return m_charts.nameProblem(name); }, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
        std::unique_ptr<Config> target = std::move(m_newTarget);
        const QImage part = std::exchange(m_newTargetPreview, QImage());
        if (result == QDialog::Accepted && target) {
            // The new chart goes at the pace of the one it was picked from.
            const double seconds = session().config().intervalSec();
            const auto added =
                m_charts.addChart(dialog->name(), [&target, seconds](Config& settings) {
                    copyTarget(*target, settings);
                    settings.setIntervalSec(seconds);
                });
            if (const auto* problem = std::get_if<QString>(&added)) {
                m_launchNotice = *problem; // e.g. the sixteenth chart came meanwhile
                showNotices();
            } else {
                selectChart(m_charts.indexOf(std::get<CaptureSession*>(added)));
                if (!part.isNull() && session().capture().lastFrame().isNull())
                    m_preview->setFrame(part);
            }
        }
        Config::removeChartGroup(kNewChartGroup);
        m_charts.forgetShare(m_newChartGroup); // nothing when the chart was added with it
    });
    m_nameDialog = dialog;
    dialog->open(); // the GUI thread goes on meanwhile
}

void ContentView::renameChart(int index) {
    if (m_nameDialog || index < 0 || index >= m_charts.count())
        return;
    CaptureSession* chart = &m_charts.chart(index);
    auto* dialog = new ChartNameDialog(
        u"Rename Chart"_s, chart->chartName(),
        [this, chart](const QString& name) {
            const int at = m_charts.indexOf(chart);
            return at < 0 ? u"The chart is gone."_s : m_charts.nameProblem(name, at);
        },
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The chart may be removed meanwhile: it is looked for again by its object.
    QPointer<CaptureSession> guarded(chart);
    connect(dialog, &QDialog::finished, this, [this, dialog, guarded](int result) {
        if (result != QDialog::Accepted || !guarded)
            return;
        const QString problem = m_charts.renameChart(m_charts.indexOf(guarded), dialog->name());
        if (!problem.isEmpty()) {
            m_launchNotice = problem;
            showNotices();
        }
    });
    m_nameDialog = dialog;
    dialog->open();
}

// A chart's settings go for good, so the user is told what goes and what stays, and has to say so.
void ContentView::removeChart(int index) {
    if (m_removeConfirmation || !m_charts.canRemove(index))
        return;
    CaptureSession* chart = &m_charts.chart(index);
    const QString name = chart->chartName();
    auto* ask = new QMessageBox(QMessageBox::Warning, u"Remove Chart"_s,
                                u"Remove the chart %1?"_s.arg(name), QMessageBox::NoButton, this);
    ask->setObjectName(u"removeConfirmation"_s);
    ask->setTextFormat(Qt::PlainText);
    ask->setInformativeText(
        u"Its settings go: its region, the window it lies in and its interval. Its files "
        u"sovra_signal_%1.txt and sovra_status_%1.txt stay in the folders they were written to, "
        u"the status saying state=stopped, so the program in the terminal sees the chart end."_s
            .arg(name));
    QPushButton* remove = ask->addButton(u"Remove Chart"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = ask->addButton(u"Keep Chart"_s, QMessageBox::RejectRole);
    ask->setDefaultButton(keep);
    ask->setEscapeButton(keep);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CaptureSession> guarded(chart);
    connect(ask, &QMessageBox::buttonClicked, this,
            [this, remove, guarded](QAbstractButton* answer) {
                if (answer == remove && guarded)
                    m_charts.removeChart(m_charts.indexOf(guarded));
            });
    m_removeConfirmation = ask;
    ask->open();
}

void ContentView::loadRegistryAndShowGuide() {
    m_charts.chart(0).bridge().loadRegistry(m_charts.config()); // runs on; published when done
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
    m_preferences = new PreferencesDialog(m_charts.config(), window());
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
        u"ID. It cannot be undone. The other preferences and the journal of signals stay."_s +
        (m_charts.count() > 1 ? u" The interval and the region are the first chart's; the other "
                                u"charts keep theirs."_s
                              : QString()));
    QPushButton* reset = ask->addButton(u"Reset Settings"_s, QMessageBox::DestructiveRole);
    QPushButton* keep = ask->addButton(u"Keep Settings"_s, QMessageBox::RejectRole);
    ask->setDefaultButton(keep);
    ask->setEscapeButton(keep);
    ask->setAttribute(Qt::WA_DeleteOnClose);
    connect(ask, &QMessageBox::buttonClicked, this, [this, reset](QAbstractButton* answer) {
        if (answer != reset)
            return;
        m_charts.config().resetToDefaults(); // the capture runs on; the panel's region stays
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
    m_startStop->setEnabled(m_charts.chart(0).missingSettings().isEmpty());
}

void ContentView::showRunning() {
    const bool running = anyCaptures(m_charts);
    // Running, but not every chart live: the line under its word says why.
    bool live = true;
    for (const CaptureSession* chart : m_charts.charts())
        live = live && (!chart->capture().isRunning() ||
                        chart->runState() == CaptureSession::RunState::Running);
    m_statusDot->setColour(!running ? panel_style::red()
                           : live   ? panel_style::green()
                                    : panel_style::warning());
    m_statusText->setText(running ? u"Running"_s : u"Stopped"_s);
    m_startStop->setText(running ? u"Stop"_s : u"Start"_s);
    panel_style::setProminent(m_startStop, running ? panel_style::red() : panel_style::green());
    // A chart's region is not picked again while it is captured.
    m_regionSection->setPickEnabled(!session().capture().isRunning());
}

void ContentView::showScreenshotCount() {
    m_screenshots->setText(u"Screenshots: "_s + QString::number(capture().screenshotCount()));
}

void ContentView::showNotices() {
    const CaptureSession& chart = session();
    const CaptureService& capture = chart.capture();
    const Config& config = m_charts.config();
    m_notices->setText(kRegistrySummary,
                       m_registryLoaded ? m_charts.chart(0).bridge().registrySummary() : QString());
    const QString error = capture.errorMessage();
    m_notices->setText(kErrorMessage, error.isEmpty() ? m_launchNotice : error);
    m_notices->setText(kKeyWarning, config.secrets().warning());
    m_notices->setText(kSignalFailure, chart.signalDestinations().failureText());
    m_notices->setText(kPlainHttpWarning,
                       sendsKeyUnencrypted(config.serverURL())
                           ? u"Plain http to another machine: the API key travels unencrypted."_s
                           : QString());
    m_notices->setText(kJournalProblem, m_charts.journal().problem());
    // What the ticks see of the chart says more than what Start saw of the region.
    const QString sight = capture.sightMessage();
    m_notices->setText(kRegionWarning, sight.isEmpty() ? capture.warningMessage() : sight,
                       !sight.isEmpty() && capture.sightBlocks() ? panel_style::red()
                                                                 : panel_style::warning());
}

void ContentView::showLastGoodReply() {
    const QDateTime last = health().lastGoodReply();
    m_lastGoodReply->setText(last.isValid() ? u"Last good reply "_s + last.toString(u"HH:mm:ss"_s)
                                            : QString());
}

void ContentView::showWritten() {
    const SignalDestinations& written = session().signalDestinations();
    const QList<QByteArray> files = written.writtenFiles();
    QStringList folders;
    for (const QByteArray& file : files)
        folders.append(displayPath(file));
    m_signal->setWrittenLine(
        panel_text::writtenLine(files, written.lastWrittenAt(), nativeHomePath()),
        panel_text::plainToolTip(folders.join(u'\n')));
}
