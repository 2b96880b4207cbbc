#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>

class CaptureService;
class CaptureSession;
class ColorGuideView;
class Config;
class FramePreview;
class HistoryWindow;
class JournalReader;
class NoticeList;
class PreferencesDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class RegionPickFlow;
class RegionPicker;
class RegionSection;
class ReplyHealth;
class SettingsSection;
class SignalReadout;
class Swatch;

// The control panel, the whole content of the window: the window's face of the capture session.
// It shows the settings in editable controls (each edit is stored at once), mirrors the session's
// state and its latest signal, and opens the region picker, the colour guide and the preferences.
//
// The settings store announces no changes, so the panel shows a setting again after every write
// it or its picker makes; only the API key, which arrives from the credential store in the
// background, is followed as it changes.
class ContentView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF region READ region WRITE setRegion NOTIFY regionChanged)

public:
    // The panel of session, which must outlive it.
    explicit ContentView(CaptureSession& session, QWidget* parent = nullptr);
    // A panel with a session of its own on this process's screen, as the window system shows it.
    explicit ContentView(QWidget* parent = nullptr);
    ~ContentView() override;

    CaptureSession& session() const { return m_session; }
    Config& config() const;
    CaptureService& capture() const;
    ReplyHealth& health() const;

    // Presses Start, as the user would, when the stored settings allow it; otherwise shows notice
    // under the buttons until the next Start. False when it did not start.
    bool startWithStoredSettings(const QString& notice);

    // The rectangle the picker outlines at its start and the last one dragged there, in points
    // from its screen's top-left. Never handed to the capture: Start takes the stored one.
    QRectF region() const { return m_region; }
    void setRegion(const QRectF& region);

    // Non-null while the user selects a region.
    RegionPicker* picker() const;
    // Non-null while the colour guide is shown (showColorGuide).
    ColorGuideView* colorGuide() const;
    // The thumbnail of what is sent.
    FramePreview* preview() const { return m_preview; }
    // Non-null while the preferences are open.
    PreferencesDialog* preferences() const;
    // Non-null while the history is open.
    HistoryWindow* history() const;
    // Non-null while Reset asks whether to reset the settings; a window of the panel's own that
    // does not block, answered with its buttons ("Reset Settings", or "Keep Settings": the
    // default, also for Escape).
    QMessageBox* resetConfirmation() const;

public Q_SLOTS:
    // Opens the window of the journal's changes, or brings it to the front.
    void showHistory();

Q_SIGNALS:
    void regionChanged(const QRectF& region);

private:
    QWidget* buildHeader();
    QWidget* buildLatestSignal();
    QWidget* buildButtons();

    void startOrStop();
    void loadRegistryAndShowGuide();
    void showPreferences();
    void resetSettings();

    void showSettings();
    void showStartEnabled();
    void showRunning();
    void showScreenshotCount();
    void showNotices();
    void showLastGoodReply();

    CaptureSession& m_session;
    QString m_launchNotice;
    QRectF m_region{200, 150, 640, 400};
    RegionPickFlow* m_pickFlow = nullptr;
    QPointer<ColorGuideView> m_colorGuide;
    QPointer<PreferencesDialog> m_preferences;
    std::unique_ptr<JournalReader> m_journalReader; // for the history, made when first opened
    QPointer<HistoryWindow> m_history;
    QPointer<QMessageBox> m_resetConfirmation;
    bool m_registryLoaded = false;

    Swatch* m_statusDot = nullptr;
    QLabel* m_statusText = nullptr;
    SettingsSection* m_settings = nullptr;
    RegionSection* m_regionSection = nullptr;
    SignalReadout* m_signal = nullptr;
    QLabel* m_screenshots = nullptr;
    QLabel* m_lastGoodReply = nullptr;
    FramePreview* m_preview = nullptr;
    QPushButton* m_startStop = nullptr;
    NoticeList* m_notices = nullptr;
};
