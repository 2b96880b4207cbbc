#pragma once

#include "capture/answered_frame.h"
#include "screen/display_choice.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class CaptureService;
class Config;
class Journal;
class ReplyHealth;
class RunStatusReporter;
class ScreenSource;
class SignalDestinations;
class SignalTimeline;
class TradeBridge;

// The engine of one run, the same for the window and for a run without one: the settings, the
// capture loop with its bridge and signal destinations, and the watch on the server's replies.
// Its faces (the panel, the console) read and drive it and assemble nothing of their own; the one
// thing that differs between them, how the screens are known, is handed in.
//
// Lives on the GUI thread; every published value changes there.
class CaptureSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString signalText READ signalText NOTIFY signalChanged)
    Q_PROPERTY(QString signalWord READ signalWord NOTIFY signalChanged)
    Q_PROPERTY(RunState runState READ runState NOTIFY runStateChanged)

public:
    // How the run stands, as a reader of the signal must know it: frames going out and answered;
    // the server silent, or the last upload unanswered; nothing sent, as the grab fails or the
    // chart is not there; the last reply's status not 2xx; stopped.
    enum class RunState { Running, NoReply, CaptureFailed, Refused, Stopped };
    Q_ENUM(RunState)
    // "running", "no-reply", "capture-failed", "refused", "stopped".
    static QString runStateName(RunState state);
    // What a trader is told of a run in state since sinceMs, at nowMs (UTC milliseconds), on the
    // line under the word: problem with the span after what is wrong, e.g. "No answer from the
    // server for 12 s", "Nothing sent for 3 s: the chart window 'EURUSD,H1' is minimised";
    // "Stopped at 14:03 — the terminal keeps the last word". problem is runProblem(). Empty while
    // Running, and while stopped before any run.
    static QString stateLine(RunState state, const QString& problem, qint64 sinceMs, qint64 nowMs);

    // How a Start learns the screens the stored region may name. Given the session's settings.
    using ScreenLister = std::function<QCoro::Task<DesktopScreenList>(Config& config)>;

    // The session of the first chart, with a journal of its own.
    CaptureSession(std::shared_ptr<ScreenSource> source, ScreenLister screens,
                   QObject* parent = nullptr);
    // The session of the chart whose own settings are in chartGroup (see Config; empty: the first
    // chart), recording into journal, which must outlive it (null: a journal of its own).
    CaptureSession(std::shared_ptr<ScreenSource> source, ScreenLister screens,
                   const QString& chartGroup, Journal* journal, QObject* parent = nullptr);
    ~CaptureSession() override;

    // The chart's name: as stored, else proposed from the title of the window its region was
    // picked in, else "CHART". Its signal file is sovra_signal_<name>.txt; the first chart's also
    // the program's own sovra_signal.txt. Checked by whoever stores it (see ChartSet).
    QString chartName() const { return m_chartName; }
    // The name the chart of config has, as chartName() gives it, from its settings alone.
    static QString chartNameIn(const Config& config);
    // Stores name (which must pass chartNameProblem()) and writes the new files from the next
    // word on.
    void setChartName(const QString& name);
    bool isFirstChart() const;

    Config& config() const { return *m_config; }
    CaptureService& capture() const { return *m_capture; }
    TradeBridge& bridge() const;
    SignalDestinations& signalDestinations() const;
    ReplyHealth& health() const { return *m_health; }
    // The record of the changes of word and the failing spells, in the program's own journal.
    Journal& journal() const { return *m_journal; }
    // The status file beside every signal file.
    RunStatusReporter& runStatus() const { return *m_runStatus; }
    // The last hour of signals and failures, for the panel's strip.
    SignalTimeline& timeline() const { return *m_timeline; }

    // Why the stored settings cannot start a capture (a missing account or API key), or empty.
    QString missingSettings() const;

    // Starts capturing the stored region on its stored display, once the screens are listed; a
    // display that is gone, or a region outside it, is published as the capture's error instead.
    // A Stop before the list arrives keeps it from starting.
    QCoro::Task<> start();
    void stop();

    // The latest signal as the window shows it: the word with the reply's status and rule, or the
    // text of an error.
    QString signalText() const;
    // The signal the latest reply named, as received; empty while the latest outcome is no reply.
    QString signalWord() const { return m_signalWord; }

    RunState runState() const { return m_runState; }
    // Why the run is not Running, in a trader's words, the same for the whole spell (no counts):
    // "No answer from the server" (with the upload's error after ": " when there was one),
    // "Nothing sent: the chart window 'EURUSD,H1' is minimised", "The server refused the upload
    // (HTTP 404): check the server URL and the key"; empty while Running or stopped.
    QString runProblem() const { return m_runProblem; }
    // When the state (not its problem) began, UTC milliseconds: for a silence, the last reply;
    // 0 before the first Start.
    qint64 runStateSinceMs() const { return m_runStateSinceMs; }
    // stateLine() of the run now.
    QString stateLineAt(qint64 nowMs) const;

Q_SIGNALS:
    // Emitted on every outcome of an upload, also when it repeats the last one.
    void signalChanged();
    // Every frame the bridge is done with, with its reply, in the order they finish.
    void frameAnswered(const AnsweredFrame& frame);
    // The state or its problem changed.
    void runStateChanged();
    void chartNameChanged();

private:
    void useChartName(const QString& name);
    void onSignal();
    void onFrameAnswered(const AnsweredFrame& frame);
    void updateRunState();

    Config* m_config;
    CaptureService* m_capture;
    ReplyHealth* m_health;
    Journal* m_journal;
    QString m_chartName;
    RunStatusReporter* m_runStatus = nullptr;
    SignalTimeline* m_timeline;
    ScreenLister m_screens;
    QString m_signalWord;
    RunState m_runState = RunState::Stopped;
    QString m_runProblem;
    qint64 m_runStateSinceMs = 0;
    qint64 m_refusedStatus = 0; // the last reply's status when it was not 2xx
    bool m_lastUploadUnanswered = false;
    QString m_lastUploadError;
    quint64 m_starts = 0; // a Start or Stop since a listing began makes its outcome stale
};

// Under a GUI: the window system's screens. Records the scale of the region's display in the
// settings, for runs without a window, which cannot ask the window system.
CaptureSession::ScreenLister windowSystemScreenLister();

// Without a GUI: the backend's displays, listed on the screen thread, the region's display at the
// scale the window recorded for it.
CaptureSession::ScreenLister backendScreenLister(std::shared_ptr<ScreenSource> source);
