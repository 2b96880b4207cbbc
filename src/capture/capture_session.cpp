/*
 * Joins one chart's settings, capture service, reply watch, journal, timeline and status reporter,
 * and folds what they report into a single run state. A start first awaits the list of screens,
 * then hands settings and screens to the capture service. From there each answered frame, and each
 * change in the service or the reply watch, leads to updateRunState(), which works out state and
 * problem afresh and signals only a difference. The chart's name is passed on from here, so that
 * file names, console and capture agree on it.
 */
#include "capture/capture_session.h"

#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "capture/reply_health.h"
#include "capture/run_status_reporter.h"
#include "capture/screen_thread.h"
#include "capture/signal_timeline.h"
#include "core/await_future.h"
#include "core/chart_name.h"
#include "core/span_text.h"
#include "record/journal.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "terminals/signal_write.h"

#include <QDateTime>
#include <QPointer>
#include <algorithm>

using namespace Qt::StringLiterals;

// A stored name that fails chartNameProblem() is passed over like a missing one. The region's
// window is tried before its anchor text, and the first that reads as an identity with a title
// decides. Nothing is written back to the settings.
QString CaptureSession::chartNameIn(const Config& config) {
    const QString stored = config.chartName();
    if (!stored.isEmpty() && chartNameProblem(stored).isEmpty())
        return stored;
    QString title;
    for (const QString& text :
         {config.regionWindow().value_or(QString()), config.regionAnchorText()}) {
        const auto read = readWindowIdentity(text);
        if (const auto* identity = std::get_if<WindowIdentity>(&read);
            identity && !identity->title.isEmpty()) {
            title = identity->title;
            break;
        }
    }
    return title.isEmpty() ? u"CHART"_s : proposedChartName(title);
}

CaptureSession::CaptureSession(std::shared_ptr<ScreenSource> source, ScreenLister screens,
                               QObject* parent)
    : CaptureSession(std::move(source), std::move(screens), QString(), nullptr, parent) {}

// Members are built in the order the header declares them. ReplyHealth takes the capture service
// and the settings by reference, so those two must stay declared before it.
CaptureSession::CaptureSession(std::shared_ptr<ScreenSource> source, ScreenLister screens,
                               const QString& chartGroup, Journal* journal, QObject* parent)
    : QObject(parent), m_config(new Config(SecretStore::shared(), chartGroup, this)),
      m_capture(new CaptureService(std::move(source), this)),
      m_health(new ReplyHealth(*m_capture, *m_config, this)),
      m_journal(journal ? journal : new Journal(Journal::defaultPath(), this)),
      m_timeline(new SignalTimeline(this)), m_screens(std::move(screens)) {
    // Not setChartName(): a merely proposed name must not be stored, and m_runStatus, which
    // setChartName() dereferences, is still null here.
    useChartName(chartNameIn(*m_config));
    m_timeline->watch(*this);
    m_journal->watch(*this);
    connect(m_capture, &CaptureService::lastSignalChanged, this, &CaptureSession::onSignal);
    connect(m_capture, &CaptureService::frameAnswered, this, &CaptureSession::onFrameAnswered);
    // One slot serves all four, as updateRunState() reads the current values itself and need not
    // know which of them changed.
    for (auto changed : {&CaptureService::isRunningChanged, &CaptureService::captureFailingChanged,
                         &CaptureService::errorMessageChanged, &CaptureService::sightChanged})
        connect(m_capture, changed, this, &CaptureSession::updateRunState);
    connect(m_health, &ReplyHealth::silentChanged, this, &CaptureSession::updateRunState);
    m_runStatus = new RunStatusReporter(*this);
}

QString CaptureSession::runStateName(RunState state) {
    switch (state) {
    case RunState::Running:
        return u"running"_s;
    case RunState::NoReply:
        return u"no-reply"_s;
    case RunState::CaptureFailed:
        return u"capture-failed"_s;
    case RunState::Refused:
        return u"refused"_s;
    case RunState::Stopped:
        return u"stopped"_s;
    }
    // Reached only by a value outside the enum. The switch has no default label, so compilers that
    // check for it can point out a state added later.
    return u"stopped"_s;
}

CaptureSession::~CaptureSession() = default;

bool CaptureSession::isFirstChart() const {
    return m_config->chartGroup().isEmpty();
}

void CaptureSession::setChartName(const QString& name) {
    // A bad name is dropped without a word, so a caller that needs the reason checks beforehand,
    // as ChartSet::renameChart() does.
    if (!chartNameProblem(name).isEmpty())
        return;
    // Stored even when it equals the current name, which may so far have been only proposed from a
    // window title.
    m_config->setChartName(name);
    if (name == m_chartName)
        return;
    // The files of the old name stay; their status says the chart stopped there, so a terminal
    // still reading them never takes their word for a live one.
    if (m_runStatus->hasWritten()) {
        const QList<QByteArray> now = signalDestinations().fileNames();
        QList<QByteArray> going;
        // The first chart keeps kSignalFileName under its new name too, so that file must not be
        // marked as stopped.
        for (const QByteArray& file : now)
            if (file != kSignalFileName)
                going.append(file);
        RunStatus stopped = m_runStatus->status();
        stopped.state = "stopped";
        // The destinations point at the old files for this one status write only; useChartName()
        // below sets the new list and so has to come after it.
        signalDestinations().setFileNames(going);
        signalDestinations().writeStatus(stopped, m_config->terminalFolders());
    }
    useChartName(name);
    Q_EMIT chartNameChanged();
}

// Passes the name on without storing it or emitting chartNameChanged(). The first chart ends up
// with two files, the fixed one ahead of its own; a further chart has just its own.
void CaptureSession::useChartName(const QString& name) {
    m_chartName = name;
    QList<QByteArray> files{chartSignalFileName(name)};
    if (isFirstChart())
        files.prepend(kSignalFileName); // the file a terminal read before there were charts
    signalDestinations().setFileNames(files);
    signalDestinations().setConsoleName(name);
    m_health->setConsoleName(name);
    m_capture->setChartName(name);
}

TradeBridge& CaptureSession::bridge() const {
    return m_capture->bridge();
}

SignalDestinations& CaptureSession::signalDestinations() const {
    return m_capture->bridge().signalDestinations();
}

QString CaptureSession::missingSettings() const {
    const bool noAccount = m_config->accountID().isEmpty();
    const bool noKey = m_config->apiKey().isEmpty();
    if (noAccount && noKey)
        return u"Not started: the Account ID and the API key are missing."_s;
    if (noAccount)
        return u"Not started: the Account ID is missing."_s;
    if (noKey)
        return u"Not started: the API key is missing."_s;
    return QString();
}

QCoro::Task<> CaptureSession::start() {
    QPointer<CaptureSession> self(this);
    // Each start() and stop() takes a new number. If a second start() comes while the first awaits
    // its screens, the first resumes holding 1 while m_starts is 2, and ends without capturing.
    const quint64 start = ++m_starts;
    // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<DesktopScreenList> listing = m_screens(*m_config);
    const DesktopScreenList screens = co_await listing;
    // self is tested first: m_starts is a member and cannot be read once the session is deleted.
    if (!self || start != m_starts)
        co_return;
    m_capture->startCapture(*m_config, screens);
}

void CaptureSession::stop() {
    // Makes a start() still awaiting its screens give up; stopCapture() alone could not prevent
    // the capture that would follow.
    ++m_starts;
    m_capture->stopCapture();
}

QString CaptureSession::signalText() const {
    return m_capture->lastSignal();
}

// Reduces the reply to what updateRunState() needs. Without a reply the unanswered flag is set and
// the reply's text kept as the error; a 404 clears the flag and is kept as the refused status; 200
// to 299 clears both.
void CaptureSession::onFrameAnswered(const AnsweredFrame& frame) {
    m_lastUploadUnanswered = !frame.reply.replied;
    m_lastUploadError = frame.reply.replied ? QString() : frame.reply.text;
    const bool accepted = frame.reply.status >= 200 && frame.reply.status < 300;
    m_refusedStatus = frame.reply.replied && !accepted ? frame.reply.status : 0;
    // Passed on before the state is worked out, so listeners still see the run state from before
    // this frame.
    Q_EMIT frameAnswered(frame);
    updateRunState();
}

// Capture failures first: while nothing is sent, the server's silence follows from it; a server
// gone silent says more than what it last answered.
void CaptureSession::updateRunState() {
    RunState state = RunState::Running;
    QString problem;
    if (!m_capture->isRunning()) {
        state = RunState::Stopped;
        // A later run must not begin with this one's outcome. m_lastUploadError can stay, as it is
        // read only while the flag is set and is rewritten with it.
        m_lastUploadUnanswered = false;
        m_refusedStatus = 0;
    } else if (m_capture->captureFailing()) {
        state = RunState::CaptureFailed;
        problem = m_capture->sightBlocks() ? u"Nothing sent: "_s + sightReason(m_capture->sight())
                                           : m_capture->errorMessage();
    } else if (m_health->silent() || m_lastUploadUnanswered) {
        state = RunState::NoReply;
        problem = u"No answer from the server"_s;
        // A silence noticed by m_health alone has no upload error to add.
        if (m_lastUploadUnanswered && !m_lastUploadError.isEmpty())
            problem += u": "_s + m_lastUploadError;
    } else if (m_refusedStatus != 0) {
        state = RunState::Refused;
        problem =
            u"The server refused the upload (HTTP %1): check the server URL and the key"_s.arg(
                m_refusedStatus);
    }
    // A new problem within the same state, say HTTP 404 turning into 500, gets past this check but
    // leaves m_runStateSinceMs as it was, so the span shown covers the whole state.
    if (state == m_runState && problem == m_runProblem)
        return;
    // The server's silence began with its last reply (or when frames went out again), not when
    // it was found to last.
    if (state != m_runState)
        m_runStateSinceMs = state == RunState::NoReply ? m_health->quietSinceMs()
                                                       : QDateTime::currentMSecsSinceEpoch();
    m_runState = state;
    m_runProblem = problem;
    Q_EMIT runStateChanged();
}

namespace {

QString clockText(qint64 utcMs) {
    return QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime().toString(u"HH:mm"_s);
}

} // namespace

QString CaptureSession::stateLine(RunState state, const QString& problem, qint64 sinceMs,
                                  qint64 nowMs) {
    switch (state) {
    case RunState::Running:
        return {};
    case RunState::NoReply:
    case RunState::CaptureFailed:
    case RunState::Refused: {
        // The span after what is wrong and before the advice, so a cut line keeps both.
        const QString lasting = u" for "_s + spanText(nowMs - sinceMs);
        // The first colon parts the fault from its detail: after 12 seconds "No answer from the
        // server: timed out" becomes "No answer from the server for 12 s: timed out". Without a
        // colon the span goes at the end.
        const qsizetype advice = problem.indexOf(u": "_s);
        return advice < 0 ? problem + lasting
                          : problem.left(advice) + lasting + problem.mid(advice);
    }
    case RunState::Stopped:
        // 0 is the initial value, kept until the state first changes, so there is no moment to
        // show.
        if (sinceMs == 0)
            return {};
        return u"Stopped at %1 \u2014 the terminal keeps the last word"_s.arg(clockText(sinceMs));
    }
    return {};
}

QString CaptureSession::stateLineAt(qint64 nowMs) const {
    return stateLine(m_runState, m_runProblem, m_runStateSinceMs, nowMs);
}

void CaptureSession::onSignal() {
    // The controller has just copied the bridge's text; its word belongs to the same outcome.
    m_signalWord = m_capture->bridge().lastSignalWord();
    Q_EMIT signalChanged();
}

namespace {

// Lets a lister that has its answer at once fit the ScreenLister type. The parameter is taken by
// value so that the coroutine owns its copy.
QCoro::Task<DesktopScreenList> listed(DesktopScreenList screens) {
    co_return screens;
}

// Runs on the screen thread.
DesktopScreenList listBackendScreens(std::shared_ptr<ScreenSource> source, QString regionDisplay,
                                     double recordedScale) {
    DisplayList displays = source->displays();
    // A failed listing travels inside the result, and start() hands it to startCapture()
    // unexamined.
    if (const auto* error = std::get_if<ScreenError>(&displays))
        return *error;
    return desktopScreensOf(std::get<QList<DisplayInfo>>(displays), source->measuresInPoints(),
                            regionDisplay, recordedScale);
}

// Display name and scale arrive as copies, read from the Config by the caller, so the screen
// thread does not touch the Config.
QCoro::Task<DesktopScreenList> listOnScreenThread(std::shared_ptr<ScreenSource> source,
                                                  QString regionDisplay, double recordedScale) {
    co_return co_await onPool(screenThread(), &listBackendScreens, std::move(source),
                              std::move(regionDisplay), recordedScale);
}

} // namespace

CaptureSession::ScreenLister windowSystemScreenLister() {
    return [](Config& config) {
        const QList<DesktopScreen> screens = windowSystemScreens();
        const QString name = config.regionDisplay();
        for (const DesktopScreen& screen : screens) {
            // Without a stored display name the first screen counts as the region's. Its scale is
            // written only when it differs, say 1.5 found where 1 was stored; if no screen
            // matches, the stored scale stays.
            if (name.isEmpty() || screen.name == name) {
                if (config.regionScale() != screen.scale)
                    config.setRegionScale(screen.scale);
                break;
            }
        }
        return listed(screens);
    };
}

CaptureSession::ScreenLister backendScreenLister(std::shared_ptr<ScreenSource> source) {
    // The lambda keeps its own share of the source, and reads display and scale anew at each
    // start.
    return [source](Config& config) {
        return listOnScreenThread(source, config.regionDisplay(), config.regionScale());
    };
}
