#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <vector>

class CaptureService;
class ColorGuideView;
class Config;
class ElidingLabel;
class IntervalStepper;
class PreferencesDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class RegionSelectionOverlay;
class ReplyHealth;
class Swatch;

// The control panel, the whole content of the window. It keeps its own settings store and the
// program's capture controller for its whole life, shows the settings in editable controls (each
// edit is stored at once), mirrors the controller's state and its latest signal, and hosts the
// region overlay and the colour guide.
//
// The settings store announces no changes, so the panel shows a setting again after every write
// it or its overlay makes; only the API key, which arrives from the credential store in the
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

    // The rectangle the overlay draws, in its drag area's coordinates. Never handed to the capture.
    QRectF region() const { return m_region; }
    void setRegion(const QRectF& region);

    // Non-null while the user selects a region (isSelectingRegion).
    RegionSelectionOverlay* overlay() const;
    // Non-null while the colour guide is shown (showColorGuide).
    ColorGuideView* colorGuide() const;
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
    void closeOverlay();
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
    QPointer<RegionSelectionOverlay> m_overlay;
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
    QPushButton* m_startStop = nullptr;
    ElidingLabel* m_registrySummary = nullptr;
    ElidingLabel* m_errorMessage = nullptr;
    ElidingLabel* m_keyWarning = nullptr;
    ElidingLabel* m_signalFailure = nullptr;
    ElidingLabel* m_plainHttpWarning = nullptr;
    ElidingLabel* m_healthWarning = nullptr;
};
