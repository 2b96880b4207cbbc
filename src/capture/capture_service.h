#pragma once

#include "capture/answered_frame.h"
#include "capture/frame_reuse.h"
#include "capture/grab_failure_log.h"
#include "capture/sight_report.h"
#include "capture/stored_target.h"
#include "capture/target_grab.h"
#include "capture/window_watch.h"
#include "screen/display_choice.h"
#include "screen/screen_source.h"
#include "settings/window_identity.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

class ChartLane;
class Config;
class TradeBridge;
struct ChartGrab;
struct TickOutcome;
struct TickReport;

// The capture loop of one chart: Start keeps the settings and the rectangle, probes whether the
// screen can be read and has the chart tick at its interval (ChartTicks, with every other
// chart's); every tick grabs the rectangle unless the chart's grab is still running (the tick is
// then dropped, not queued), encodes it as PNG and uploads it through the bridge. Only the grab
// is single-flight: uploads of successive frames may overlap, up to kMaxCyclesInFlight cycles.
//
// Lives on the GUI thread, where every published value changes. The grab and the encoding run on
// the screen thread (ScreenPass), which hands the request to the network thread itself; the GUI
// thread hears of a frame once, with its reply, and of a grab apart only when it has news.
class CaptureService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(qint64 screenshotCount READ screenshotCount NOTIFY screenshotCountChanged)
    Q_PROPERTY(QString lastSignal READ lastSignal NOTIFY lastSignalChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString warningMessage READ warningMessage NOTIFY warningMessageChanged)
    Q_PROPERTY(QImage lastFrame READ lastFrame NOTIFY lastFrameChanged)
    Q_PROPERTY(QString sightMessage READ sightMessage NOTIFY sightChanged)

public:
    // Intervals below this (and intervals that are not finite or not positive) tick at this
    // pace, so a mistyped interval cannot flood the server with uploads.
    static constexpr std::chrono::milliseconds kMinimumInterval{100};
    // The timer period for an interval in seconds.
    static std::chrono::milliseconds tickInterval(double intervalSec);
    // Cycles (grab, encode, upload) under way at once at most; further ticks are dropped until one
    // ends. Keeps a server slower than the interval from piling up frames in memory without end.
    static constexpr int kMaxCyclesInFlight = 8;

    // The screen source chosen for this session at start-up.
    explicit CaptureService(QObject* parent = nullptr);
    CaptureService(std::shared_ptr<ScreenSource> source, QObject* parent = nullptr);
    CaptureService(std::shared_ptr<ScreenSource> source, PngEncoder encoder,
                   QObject* parent = nullptr);
    ~CaptureService() override;

    bool isRunning() const { return m_isRunning; }
    qint64 screenshotCount() const { return m_screenshotCount; }
    QString lastSignal() const { return m_lastSignal; }
    // Empty when there is no error to show.
    QString errorMessage() const { return m_errorMessage; }
    // A capture that runs but may not send what the user expects; empty when there is none.
    QString warningMessage() const { return m_warningMessage; }
    // The pixels of the last frame uploaded; null before one, and null while nobody has asked
    // for it, so that a run without a window to show it (headless) holds no picture. The PNG is
    // lossless, so these are the pixels the server decodes from the bytes sent, without decoding
    // every frame again (which cost as much CPU as the rest of the frame).
    QImage lastFrame() const { return m_lastFrame; }
    // Why the picture may not be the chart (the chosen window minimised, closed, or a window over
    // a screen region), as the last tick saw it; empty while it is. sightBlocks: that tick sent
    // nothing.
    QString sightMessage() const { return m_sight.message(); }
    bool sightBlocks() const { return m_sight.blocks(); }
    // Whether the latest tick that ended sent nothing because the grab failed or the chart was not
    // there to send; false again at the next frame handed to the bridge, and at Start.
    bool captureFailing() const { return m_captureFailing; }
    const Sight& sight() const { return m_sight.sight(); }
    void setKeepsSentFrames(bool keeps) { m_keepsSentFrames = keeps; }
    // The chart its console lines name ("EURUSD_H1: Capture not started: …"); empty: none.
    void setChartName(const QString& name) {
        m_chartName = name;
        m_sight.setChartName(name);
        m_failures.setChartName(name);
    }

    TradeBridge& bridge() const { return *m_bridge; }
    // Where frames come from; its calls block, so they belong on a worker.
    std::shared_ptr<ScreenSource> screenSource() const { return m_source; }

    // config must outlive the capture run; it is read for the interval now and for the server
    // settings at every upload. A Start while running replaces the running timer. region is in
    // points from the top-left of display (default: the first display, one pixel per point).
    void startCapture(Config& config, const QRectF& region, const DisplayChoice& display = {});
    // The stored rectangle on the stored display, found among screens (the screens as the desktop
    // shows them now). A display that is not connected, screens that could not be listed, or a
    // rectangle wholly outside its display, is an error and nothing starts; a rectangle partly
    // outside starts with a warning.
    // A region anchored to a window is found in that window wherever it is: a stored window that
    // cannot be read, or that this desktop cannot see, is an error and nothing starts.
    void startCapture(Config& config, const DesktopScreenList& screens);
    void startCapture(Config& config, const CaptureTarget& target);
    void stopCapture();

Q_SIGNALS:
    // Emitted on every assignment, also when the value stays the same.
    void isRunningChanged();
    void screenshotCountChanged();
    void lastSignalChanged();
    void errorMessageChanged();
    void warningMessageChanged();
    void lastFrameChanged();
    void sightChanged();
    // Every frame whose outcome the bridge published, in the order they finish: its bytes and its
    // reply (or the failure that took its place). A reply that came after a newer frame's is
    // counted in screenshotCount and not emitted.
    void frameAnswered(const AnsweredFrame& frame);
    void captureFailingChanged();

private:
    std::optional<ChartGrab> onTick();
    QCoro::Task<> checkScreenRecordingPermission();
    void onReport(const TickReport& report, quint64 frameNumber, bool coverBlocks);
    // What the grab brought, published: errors, failures, the window learnt, the sight.
    void takeOutcome(const TickOutcome& outcome, bool coverBlocks);
    QCoro::Task<> finishUpload(TickReport report, quint64 frameNumber);
    void endCycle();
    // Once stopped with no cycle left, frees the memory kept for the next frame.
    void releaseMemoryWhenIdle();

    void setIsRunning(bool value);
    void setScreenshotCount(qint64 value);
    void setLastSignal(const QString& value);
    void setErrorMessage(const QString& value);
    void setWarningMessage(const QString& value);
    // A tick's sight: published, and a console line when an episode starts or ends.
    void setSight(const Sight& sight, bool blocks);
    void setCaptureFailing(bool failing);

    std::shared_ptr<ScreenSource> m_source;
    PngEncoder m_encoder;
    // Shared with the screen and network threads: the single-flight grab, the last frame encoded
    // (whose bytes an identical next frame reuses), the way back here.
    std::shared_ptr<ChartLane> m_lane;
    TradeBridge* m_bridge; // owned (child)
    QPointer<Config> m_config;
    CaptureTarget m_target;
    int m_cyclesInFlight = 0;
    bool m_freshStart = false; // no tick since Start

    bool m_isRunning = false;
    qint64 m_screenshotCount = 0;
    QString m_lastSignal;
    QString m_errorMessage;
    QString m_warningMessage;
    QImage m_lastFrame;
    QByteArray m_lastFramePng; // the bytes sent of m_lastFrame
    SightReport m_sight;
    bool m_captureFailing = false;
    bool m_keepsSentFrames = false;
    QString m_chartName;
    GrabFailureLog m_failures;
};
