#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <vector>

class CaptureService;
class ColorGuideView;
class Config;
class ElidingLabel;
class FramePreview;
class IntervalStepper;
class PreferencesDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class RegionPicker;
class ReplyHealth;
class Swatch;

// The control panel, the whole content of the window. It keeps its own settings store and the
// program's capture controller for its whole life, shows the settings in editable controls (each
// edit is stored at once), mirrors the controller's state and its latest signal, and opens the
// region picker and the colour guide.
//
// The settings store announces no changes, so the panel shows a setting again after every write
// it or its picker makes; only the API key, which arrives from the credential store in the
// background, is followed as it changes.
class ContentView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF region READ region WRITE setRegion NOTIFY regionChanged)

public:
    explicit ContentView(QWidget* parent = nullptr);
    ~ContentView() override;

    Config& config() const { return *m_config; }
    CaptureService& capture() const { return *m_capture; }
    ReplyHealth& health() const { return *m_health; }

    // Presses Start, as the user would, when the stored settings allow it; otherwise shows notice
    // under the buttons until the next Start. False when it did not start.
    bool startWithStoredSettings(const QString& notice);

    // The rectangle the picker outlines at its start and the last one dragged there, in points
    // from its screen's top-left. Never handed to the capture: Start takes the stored one.
    QRectF region() const { return m_region; }
    void setRegion(const QRectF& region);

    // Non-null while the user selects a region (isSelectingRegion).
    RegionPicker* picker() const;
    // Non-null while the colour guide is shown (showColorGuide).
    ColorGuideView* colorGuide() const;
    // The thumbnail of what is sent.
    FramePreview* preview() const { return m_preview; }
    // Non-null while the preferences are open.
    PreferencesDialog* preferences() const;

Q_SIGNALS:
    void regionChanged(const QRectF& region);

private:
    struct RegionSlider;

    QWidget* buildConfiguration();
    QWidget* buildCaptureRegion();
    QWidget* buildLatestSignal();
    QWidget* buildButtons();

    void startOrStop();
    void loadRegistryAndShowGuide();
    void showPreferences();
    void resetSettings();
    void selectRegion();
    QCoro::Task<> openPicker();
    QCoro::Task<> previewPick(QImage screen, QRectF region, double scale);
    void closePicker();
    void commitInterval();

    void showSettings();
    void showApiKey();
    void showInterval();
    void showRegionSlider(const RegionSlider& control);
    void showStartEnabled();
    void showRunning();
    void showSignal();
    void showScreenshotCount();
    void showNotices();
    void showLastGoodReply();

    Config* m_config;
    CaptureService* m_capture;
    ReplyHealth* m_health;
    QString m_launchNotice;
    QRectF m_region{200, 150, 640, 400};
    QPointer<RegionPicker> m_picker;
    bool m_freezing = false; // the window has stepped aside and the screen is being frozen
    QPointer<ColorGuideView> m_colorGuide;
    QPointer<PreferencesDialog> m_preferences;
    bool m_registryLoaded = false;

    Swatch* m_statusDot = nullptr;
    QLabel* m_statusText = nullptr;
    QLineEdit* m_serverUrl = nullptr;
    QLineEdit* m_accountId = nullptr;
    QLineEdit* m_apiKey = nullptr;
    QLineEdit* m_interval = nullptr;
    IntervalStepper* m_stepper = nullptr;
    std::vector<std::unique_ptr<RegionSlider>> m_regionSliders;
    QPushButton* m_selectRegion = nullptr;
    ElidingLabel* m_signal = nullptr;
    QLabel* m_screenshots = nullptr;
    QLabel* m_lastGoodReply = nullptr;
    FramePreview* m_preview = nullptr;
    QPushButton* m_startStop = nullptr;
    ElidingLabel* m_registrySummary = nullptr;
    ElidingLabel* m_errorMessage = nullptr;
    ElidingLabel* m_keyWarning = nullptr;
    ElidingLabel* m_signalFailure = nullptr;
    ElidingLabel* m_plainHttpWarning = nullptr;
    ElidingLabel* m_healthWarning = nullptr;
    ElidingLabel* m_regionWarning = nullptr;
};
