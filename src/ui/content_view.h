#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <memory>

class CaptureService;
class CaptureSession;
class ChartNameDialog;
class ChartSet;
class ChartTabs;
class ColorGuideView;
class Config;
class FramePreview;
class HistoryWindow;
class JournalReader;
class NoticeList;
class PreferencesDialog;
class QAbstractButton;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;
class RegionPickFlow;
class RegionPicker;
class RegionSection;
class ReplyHealth;
class SettingsSection;
class SignalReadout;
class Swatch;
class TimelineStrip;
class ElidingLabel;

// The control panel, the whole content of the window: the window's face of the charts. It shows
// the settings in editable controls (each edit is stored at once), mirrors the charts' state and
// the selected chart's latest signal, and opens the region picker, the colour guide and the
// preferences.
//
// Several charts: a row of tabs at the top picks the chart whose region, interval, signal, strip
// and preview the panel shows; Start and Stop, the shared settings and the notices of the shared
// parts act on every chart. "+" picks a region and names a new chart; a tab's menu renames or
// removes its chart. With one chart the row is not shown, only the "+".
//
// The settings store announces no changes, so the panel shows a setting again after every write
// it or its picker makes; only the API key, which arrives from the credential store in the
// background, is followed as it changes.
class ContentView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF region READ region WRITE setRegion NOTIFY regionChanged)

public:
    // The panel of charts, which must outlive it.
    explicit ContentView(ChartSet& charts, QWidget* parent = nullptr);
    // A panel with charts of its own on this process's screen, as the window system shows it.
    explicit ContentView(QWidget* parent = nullptr);
    ~ContentView() override;

    ChartSet& charts() const { return m_charts; }
    // The chart the panel shows, by position in charts().
    int selectedChart() const;
    void selectChart(int index);
    // The selected chart, its settings and parts.
    CaptureSession& session() const;
    Config& config() const;
    CaptureService& capture() const;
    ReplyHealth& health() const;

    // Presses Start, as the user would, when the stored settings allow it; otherwise shows notice
    // under the buttons until the next Start. False when it did not start.
    bool startWithStoredSettings(const QString& notice);

    // The last rectangle dragged in the picker, in points from its screen's top-left. Never
    // handed to the capture: Start takes the stored one, and the picker opens on the selected
    // chart's.
    QRectF region() const { return m_region; }
    void setRegion(const QRectF& region);

    ChartTabs* tabs() const { return m_tabs; }
    // The "+" that adds a chart.
    QAbstractButton* addChartButton() const;
    // Non-null while the user selects a region.
    RegionPicker* picker() const;
    // Non-null while a chart's name is asked for (adding or renaming).
    ChartNameDialog* nameDialog() const;
    // Non-null while Remove asks whether to remove a chart.
    QMessageBox* removeConfirmation() const;
    // Non-null while the colour guide is shown (showColorGuide).
    ColorGuideView* colorGuide() const;
    // The thumbnail of what is sent.
    FramePreview* preview() const { return m_preview; }
    TimelineStrip* strip() const { return m_strip; }
    SignalReadout* readout() const { return m_signal; }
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
    // What "+" does: the picker, then the new chart's name.
    void addChart();
    // What a tab's menu does: asks for the new name, or whether to remove the chart.
    void renameChart(int index);
    void removeChart(int index);

Q_SIGNALS:
    void regionChanged(const QRectF& region);
    // The user asked for the board of every chart's signal.
    void signalBoardRequested();

private:
    QWidget* buildHeader();
    QWidget* buildLatestSignal();
    QWidget* buildButtons();
    void buildPickFlow();

    void followChart(CaptureSession& chart);
    void bindSelected();
    void beginAdding(bool window);
    void askForNewChartName(const QString& windowTitle);
    void placeAddButton();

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
    void showWritten();

    ChartSet& m_charts;
    // The chart shown, held as itself: positions move while a chart is removed.
    CaptureSession* m_shown;
    QObject* m_binding = nullptr; // the connections to the selected chart, which go with it
    QHash<const CaptureSession*, QDateTime> m_frameTimes; // when each chart's last frame came
    QString m_launchNotice;
    QRectF m_region{200, 150, 640, 400};
    RegionPickFlow* m_pickFlow = nullptr;
    // While "+" picks: the new chart's target, stored in a group no chart reads until it is named.
    std::unique_ptr<Config> m_newTarget;
    QString m_newChartGroup; // the group the chart being added will have
    bool m_newTargetPicked = false;
    QString m_newTargetTitle;
    QImage m_newTargetPreview;
    QPointer<ChartNameDialog> m_nameDialog;
    QPointer<QMessageBox> m_removeConfirmation;
    QPointer<ColorGuideView> m_colorGuide;
    QPointer<PreferencesDialog> m_preferences;
    std::unique_ptr<JournalReader> m_journalReader; // for the history, made when first opened
    QPointer<HistoryWindow> m_history;
    QPointer<QMessageBox> m_resetConfirmation;
    bool m_registryLoaded = false;

    ChartTabs* m_tabs = nullptr;
    QToolButton* m_addChart = nullptr;
    QToolButton* m_boardButton = nullptr; // with several charts; the tray's menu has it always
    QHBoxLayout* m_tabRow = nullptr;
    QGridLayout* m_titleRow = nullptr;
    QLabel* m_title = nullptr;
    Swatch* m_statusDot = nullptr;
    QLabel* m_statusText = nullptr;
    SettingsSection* m_settings = nullptr;
    RegionSection* m_regionSection = nullptr;
    SignalReadout* m_signal = nullptr;
    TimelineStrip* m_strip = nullptr;
    QLabel* m_screenshots = nullptr;
    QLabel* m_lastGoodReply = nullptr;
    FramePreview* m_preview = nullptr;
    QPushButton* m_startStop = nullptr;
    NoticeList* m_notices = nullptr;
};
