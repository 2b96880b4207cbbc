#include "ui/content_view.h"

#include "bridge/plain_http.h"
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/reply_health.h"
#include "capture/screen_thread.h"
#include "core/await_future.h"
#include "screen/desktop_freeze.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "ui/color_guide_view.h"
#include "ui/eliding_label.h"
#include "ui/frame_preview.h"
#include "ui/interval_stepper.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/preferences_dialog.h"
#include "ui/region_picker.h"
#include "ui/swatch.h"

#include <QCoro/QCoroTimer>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The panel's fixed height: the columns of settings, the signal with its preview and seven notice
// lines, within the 768 points of a small laptop screen.
constexpr int kPanelHeight = 760;

// Runs on a worker: the screen as it is now, one picture per display.
QList<FrozenDisplay> freezeScreen(std::shared_ptr<ScreenSource> source) {
    return freezeDesktop(*source);
}

// Runs on a worker: what a grab of region would send, cut from the frozen picture.
QImage pickedPart(QImage screen, QRectF region, double scale) {
    return frozenPart(screen, region, scale);
}

QLabel* label(const QString& text, int width, Qt::Alignment alignment) {
    auto* label = new QLabel(text);
    label->setFixedWidth(width);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

QLineEdit* field(const QString& name) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(name);
    field->setAccessibleName(name);
    field->setClearButtonEnabled(false);
    return field;
}

// One line of small print; a text too long for it ends in "…" and shows whole as the tooltip.
ElidingLabel* caption(const QString& objectName, const QColor& colour) {
    auto* line = new ElidingLabel;
    line->setObjectName(objectName);
    line->setFont(panel_style::captionFont());
    line->setAlignment(Qt::AlignHCenter);
    panel_style::setTextColour(line, colour);
    line->hide();
    return line;
}

// A titled box whose rows sit a little closer to its frame than the style's default, so the panel
// keeps room for its notices inside the fixed window.
template <typename Layout> Layout* groupLayout(QGroupBox* group) {
    auto* layout = new Layout(group);
    layout->setContentsMargins(10, 4, 10, 6);
    return layout;
}

} // namespace

// One region setting as a label ("X: 200") and a slider over its range in whole steps. The slider
// shows the nearest step it can reach; only a move of the slider writes the setting.
struct ContentView::RegionSlider {
    QString prefix;
    double minimum;
    double maximum;
    double (Config::*read)() const;
    void (Config::*write)(double);
    ElidingLabel* label = nullptr;
    QSlider* slider = nullptr;

    static constexpr double kStep = 10.0;

    int position(double value) const {
        const double steps = std::round((value - minimum) / kStep);
        return int(std::clamp(steps, 0.0, double(slider->maximum())));
    }
    double value(int position) const { return minimum + position * kStep; }
};

ContentView::ContentView(QWidget* parent)
    : QWidget(parent), m_config(new Config(this)), m_capture(new CaptureService(this)),
      m_health(new ReplyHealth(*m_capture, *m_config, this)) {
    setFixedSize(600, kPanelHeight);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(30, 30, 30, 30);
    root->setSpacing(20);

    root->addStretch(1); // the column sits in the middle of the fixed area
    auto* title = new QLabel(u"SOVRA Capture V46"_s);
    title->setFont(panel_style::largeTitleFont());
    root->addWidget(title, 0, Qt::AlignHCenter);

    auto* subtitle =
        new QLabel(u"V46 \u00B7 plain MT5 chart \u00B7 server pairs/rulebook registry"_s);
    subtitle->setFont(panel_style::captionFont());
    panel_style::setTextColour(subtitle, panel_style::secondaryText());
    root->addWidget(subtitle, 0, Qt::AlignHCenter);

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
    root->addWidget(statusRow, 0, Qt::AlignHCenter);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    root->addWidget(divider);

    root->addWidget(buildConfiguration());
    root->addWidget(buildCaptureRegion());
    root->addWidget(buildLatestSignal());
    root->addWidget(buildButtons());
    root->addStretch(1);

    const SecretStore& secrets = m_config->secrets();
    connect(&secrets, &SecretStore::valueChanged, this, [this] {
        showApiKey();
        showStartEnabled();
    });
    connect(&secrets, &SecretStore::warningChanged, this, &ContentView::showNotices);
    connect(m_capture, &CaptureService::isRunningChanged, this, &ContentView::showRunning);
    connect(m_capture, &CaptureService::lastSignalChanged, this, &ContentView::showSignal);
    connect(m_capture, &CaptureService::screenshotCountChanged, this,
            &ContentView::showScreenshotCount);
    connect(m_capture, &CaptureService::errorMessageChanged, this, &ContentView::showNotices);
    connect(&m_capture->bridge().signalDestinations(), &SignalDestinations::failureTextChanged,
            this, &ContentView::showNotices);
    connect(m_health, &ReplyHealth::warningChanged, this, &ContentView::showNotices);
    connect(m_health, &ReplyHealth::lastGoodReplyChanged, this, &ContentView::showLastGoodReply);
    connect(m_capture, &CaptureService::warningMessageChanged, this, &ContentView::showNotices);
    m_capture->setKeepsSentFrames(true); // for the preview
    connect(m_capture, &CaptureService::lastFrameChanged, this,
            [this] { m_preview->setFrame(m_capture->lastFrame()); });
    connect(&m_capture->bridge(), &TradeBridge::registrySummaryChanged, this, [this] {
        m_registryLoaded = true;
        showNotices();
    });

    showSettings();
    showRunning();
    showSignal();
    showScreenshotCount();
    showLastGoodReply();
    showNotices();
}

ContentView::~ContentView() = default;

RegionPicker* ContentView::picker() const {
    return m_picker;
}

ColorGuideView* ContentView::colorGuide() const {
    return m_colorGuide;
}

PreferencesDialog* ContentView::preferences() const {
    return m_preferences;
}

QWidget* ContentView::buildConfiguration() {
    auto* group = new QGroupBox(u"Configuration"_s);
    auto* column = groupLayout<QVBoxLayout>(group);
    column->setSpacing(10);

    const auto row = [&](const QString& text, QWidget* control) {
        auto* line = new QHBoxLayout;
        QLabel* name = label(text, 100, Qt::AlignRight);
        name->setBuddy(control);
        line->addWidget(name);
        line->addWidget(control, 1);
        column->addLayout(line);
        return line;
    };

    m_serverUrl = field(u"Server URL"_s);
    connect(m_serverUrl, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_config->setServerURL(text);
        showNotices();
    });
    row(u"Server URL:"_s, m_serverUrl);

    m_accountId = field(u"Account ID"_s);
    connect(m_accountId, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_config->setAccountID(text);
        showStartEnabled();
    });
    row(u"Account ID:"_s, m_accountId);

    m_apiKey = field(u"API Key"_s);
    m_apiKey->setEchoMode(QLineEdit::Password);
    connect(m_apiKey, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_config->setApiKey(text);
        showStartEnabled();
    });
    row(u"API Key:"_s, m_apiKey);

    m_interval = field(u"Interval"_s);
    m_interval->setFixedWidth(80);
    // Read when the edit is committed (Return, or focus moving on), so a number typed key by key
    // is never stored half-typed; text that is no number leaves the setting as it was.
    connect(m_interval, &QLineEdit::editingFinished, this, &ContentView::commitInterval);
    m_stepper = new IntervalStepper;
    m_stepper->setFixedSize(50, m_interval->sizeHint().height());
    m_stepper->setAccessibleName(u"Interval Stepper"_s);
    connect(m_stepper, &IntervalStepper::stepped, this, [this](int steps) {
        commitInterval(); // the stepper's buttons take no focus, so a typed value is still open
        m_config->setIntervalSec(panel_text::steppedInterval(m_config->intervalSec(), steps));
        showInterval();
    });
    auto* intervalRow = row(u"Interval (sec):"_s, m_interval);
    intervalRow->setStretch(1, 0);
    intervalRow->addWidget(m_stepper);
    intervalRow->addStretch(1);
    return group;
}

QWidget* ContentView::buildCaptureRegion() {
    auto* group = new QGroupBox(u"Capture Region"_s);
    auto* column = groupLayout<QVBoxLayout>(group);
    column->setSpacing(10);

    const auto add = [&](QHBoxLayout* line, const QString& name, double minimum, double maximum,
                         double (Config::*read)() const, void (Config::*write)(double)) {
        auto control = std::make_unique<RegionSlider>();
        control->prefix = name + u": "_s;
        control->minimum = minimum;
        control->maximum = maximum;
        control->read = read;
        control->write = write;
        // Eliding: a stored value too long for the label must not lose digits unseen.
        control->label = new ElidingLabel;
        control->label->setFixedWidth(80);
        control->label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        control->slider = new QSlider(Qt::Horizontal);
        control->slider->setAccessibleName(name);
        control->slider->setRange(0, int((maximum - minimum) / RegionSlider::kStep));
        control->slider->setPageStep(10);
        RegionSlider* raw = control.get();
        connect(control->slider, &QSlider::valueChanged, this, [this, raw](int position) {
            (m_config->*raw->write)(raw->value(position));
            showRegionSlider(*raw);
        });
        line->addWidget(control->label);
        line->addWidget(control->slider, 1);
        m_regionSliders.push_back(std::move(control));
    };

    auto* first = new QHBoxLayout;
    add(first, u"X"_s, 0, 500, &Config::regionX, &Config::setRegionX);
    add(first, u"Y"_s, 0, 500, &Config::regionY, &Config::setRegionY);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    add(second, u"W"_s, 100, 1200, &Config::regionW, &Config::setRegionW);
    add(second, u"H"_s, 100, 800, &Config::regionH, &Config::setRegionH);
    column->addLayout(second);

    m_selectRegion = new QPushButton(u"Select Region with Mouse"_s);
    connect(m_selectRegion, &QPushButton::clicked, this, &ContentView::selectRegion);
    column->addWidget(m_selectRegion, 0, Qt::AlignHCenter);
    return group;
}

QWidget* ContentView::buildLatestSignal() {
    auto* group = new QGroupBox(u"Latest Signal"_s);
    auto* line = groupLayout<QHBoxLayout>(group);
    m_signal = new ElidingLabel;
    m_signal->setObjectName(u"signalText"_s);
    m_signal->setFont(panel_style::largeTitleFont());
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
    texts->addStretch(1);
    line->addLayout(texts, 1);
    line->addSpacing(10);
    line->addWidget(m_preview);
    return group;
}

// The button row, with the notices close beneath it. The notices have their room whether they
// show or not, so nothing above them moves when one appears.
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
    line->addWidget(reset);
    line->addStretch(1);
    column->addLayout(line);

    auto* notices = new QWidget;
    auto* lines = new QVBoxLayout(notices);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0); // each line has a little room of its own
    m_errorMessage = caption(u"errorMessage"_s, panel_style::red());
    m_keyWarning = caption(u"keyWarning"_s, panel_style::warning());
    m_signalFailure = caption(u"signalFailure"_s, panel_style::red());
    m_regionWarning = caption(u"regionWarning"_s, panel_style::warning());
    m_plainHttpWarning = caption(u"plainHttpWarning"_s, panel_style::warning());
    m_healthWarning = caption(u"healthWarning"_s, panel_style::warning());
    m_registrySummary = caption(u"registrySummary"_s, panel_style::secondaryText());
    lines->addWidget(m_errorMessage);
    lines->addWidget(m_signalFailure);
    lines->addWidget(m_keyWarning);
    lines->addWidget(m_regionWarning);
    lines->addWidget(m_plainHttpWarning);
    lines->addWidget(m_healthWarning);
    lines->addWidget(m_registrySummary);
    lines->addStretch(1);
    constexpr int kLines = 7;
    notices->setFixedHeight(kLines * m_errorMessage->minimumSizeHint().height() +
                            (kLines - 1) * lines->spacing());
    column->addWidget(notices);
    return actions;
}

void ContentView::setRegion(const QRectF& region) {
    m_region = region;
    Q_EMIT regionChanged(m_region);
}

bool ContentView::startWithStoredSettings(const QString& notice) {
    if (m_capture->isRunning())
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
    if (m_capture->isRunning()) {
        m_capture->stopCapture();
        return;
    }
    m_launchNotice.clear();
    showNotices();
    // Always the stored rectangle, as stored: the panel's own region is the picker's business.
    m_capture->startCapture(*m_config);
}

void ContentView::loadRegistryAndShowGuide() {
    m_capture->bridge().loadRegistry(*m_config); // runs on by itself; its outcome is published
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
    m_preferences = new PreferencesDialog(*m_config, window());
    m_preferences->setAttribute(Qt::WA_DeleteOnClose);
    m_preferences->show();
}

void ContentView::resetSettings() {
    m_config->resetToDefaults(); // the capture runs on; the panel's region stays
    showSettings();
    showNotices();
}

void ContentView::selectRegion() {
    if (m_picker || m_freezing)
        return;
    openPicker(); // runs on; the picker opens once the screen is frozen
}

// The window steps aside first, so the picture shows what lies under it, and comes back when the
// picker closes.
QCoro::Task<> ContentView::openPicker() {
    QPointer<ContentView> self(this);
    m_freezing = true;
    window()->hide();
    // Time for the windows beneath to draw the area the panel leaves. Started as its own
    // statement, as GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(250));
    co_await pause;
    if (!self)
        co_return;
    const std::shared_ptr<ScreenSource> source = m_capture->screenSource();
    const QList<FrozenDisplay> frozen = co_await onPool(screenThread(), &freezeScreen, source);
    if (!self)
        co_return;
    m_freezing = false;
    m_picker = new RegionPicker(*m_config, frozen, m_region, this);
    connect(m_picker, &RegionPicker::regionChanged, this, &ContentView::setRegion);
    connect(m_picker, &RegionPicker::closed, this, &ContentView::closePicker);
    connect(m_picker, &RegionPicker::picked, this, &ContentView::previewPick);
    m_picker->open();
}

// Before Start, the preview shows what the picked rectangle will send.
QCoro::Task<> ContentView::previewPick(QImage screen, QRectF region, double scale) {
    QPointer<ContentView> self(this);
    const QImage part = co_await onWorker(&pickedPart, screen, region, scale);
    if (self && !part.isNull())
        m_preview->setFrame(part);
}

void ContentView::closePicker() {
    if (!m_picker)
        return;
    m_picker->deleteLater();
    m_picker = nullptr;
    QWidget* host = window();
    host->show();
    host->raise();
    host->activateWindow();
    for (const auto& control : m_regionSliders)
        showRegionSlider(*control);
    m_selectRegion->setFocus();
}

void ContentView::showSettings() {
    if (m_serverUrl->text() != m_config->serverURL())
        m_serverUrl->setText(m_config->serverURL());
    if (m_accountId->text() != m_config->accountID())
        m_accountId->setText(m_config->accountID());
    showApiKey();
    showInterval();
    for (const auto& control : m_regionSliders)
        showRegionSlider(*control);
    showStartEnabled();
}

void ContentView::showApiKey() {
    // Only a different value is shown: what the user is typing has already been stored, so a
    // notice of it must not move the cursor.
    const QString key = m_config->apiKey();
    if (m_apiKey->text() != key)
        m_apiKey->setText(key);
}

void ContentView::commitInterval() {
    if (const auto seconds = panel_text::parseInterval(m_interval->text(), QLocale()))
        m_config->setIntervalSec(*seconds);
    showInterval();
}

void ContentView::showInterval() {
    const double seconds = m_config->intervalSec();
    m_interval->setText(panel_text::intervalText(seconds, QLocale()));
    m_stepper->setValue(seconds);
}

void ContentView::showRegionSlider(const RegionSlider& control) {
    const double value = (m_config->*control.read)();
    control.label->setText(control.prefix + panel_text::wholeNumberText(value));
    const QSignalBlocker quiet(control.slider); // showing a value is no move of the slider
    control.slider->setValue(control.position(value));
}

void ContentView::showStartEnabled() {
    m_startStop->setEnabled(!m_config->accountID().isEmpty() && !m_config->apiKey().isEmpty());
}

void ContentView::showRunning() {
    const bool running = m_capture->isRunning();
    m_statusDot->setColour(running ? panel_style::green() : panel_style::red());
    m_statusText->setText(running ? u"Running"_s : u"Stopped"_s);
    m_startStop->setText(running ? u"Stop"_s : u"Start"_s);
    panel_style::setProminent(m_startStop, running ? panel_style::red() : panel_style::green());
    m_selectRegion->setEnabled(!running);
}

void ContentView::showSignal() {
    const QString signal = m_capture->lastSignal();
    m_signal->setText(signal);
    panel_style::setTextColour(m_signal, panel_text::signalColour(signal));
}

void ContentView::showScreenshotCount() {
    m_screenshots->setText(u"Screenshots: "_s + QString::number(m_capture->screenshotCount()));
}

void ContentView::showNotices() {
    const auto show = [](ElidingLabel* line, const QString& text) {
        line->setText(text);
        line->setVisible(!text.isEmpty());
    };
    show(m_registrySummary, m_registryLoaded ? m_capture->bridge().registrySummary() : QString());
    const QString error = m_capture->errorMessage();
    show(m_errorMessage, error.isEmpty() ? m_launchNotice : error);
    show(m_keyWarning, m_config->secrets().warning());
    show(m_signalFailure, m_capture->bridge().signalDestinations().failureText());
    show(m_plainHttpWarning, sendsKeyUnencrypted(m_config->serverURL())
                                 ? u"Plain http to another machine: the API key travels "
                                   u"unencrypted."_s
                                 : QString());
    show(m_healthWarning, m_health->warning());
    show(m_regionWarning, m_capture->warningMessage());
}

void ContentView::showLastGoodReply() {
    const QDateTime last = m_health->lastGoodReply();
    m_lastGoodReply->setText(last.isValid() ? u"Last good reply "_s + last.toString(u"HH:mm:ss"_s)
                                            : QString());
}
