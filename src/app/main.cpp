#include "app/change_history.h"
#include "app/chart_listing.h"
#include "app/command_line.h"
#include "app/display_end_notice.h"
#include "app/headless_runner.h"
#include "app/main_window.h"
#include "app/shutdown_signals.h"
#include "app/signal_notifier.h"
#include "app/single_instance.h"
#include "app/window_listing.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture/run_status_reporter.h"
#include "core/console_line.h"
#include "core/release_memory.h"
#include "core/worker_threads.h"
#include "record/journal.h"
#include "screen/screen_backend.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "ui/content_view.h"
#include "ui/signal_board.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

// What the worker threads still have to do (a signal file's word, the journal's rows, the settings)
// gets this long once the event loop has ended; the whole way out stays under two seconds, also
// while an upload waits for the server.
constexpr int kWayOutMs = 1500;

void errorLine(const QString& text) {
    std::fprintf(stderr, "sovra-capture: %s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

// Runs then once the API key has been read from the credential store (or has failed to be).
void whenKeyLoaded(QObject* context, std::function<void()> then) {
    SecretStore& secrets = SecretStore::shared();
    if (secrets.isLoaded()) {
        QTimer::singleShot(0, context, std::move(then));
        return;
    }
    QObject::connect(&secrets, &SecretStore::loaded, context, std::move(then),
                     Qt::SingleShotConnection);
}

// The end of every face: the worker threads finish what they were given, in their order
// (core/worker_threads.h), by deadline; the status is passed on. One still busy then (a grab
// waiting for the desktop, a journal on a disk that does not answer) is named in one console line,
// with the journal's rows left unwritten, and the process ends at once: its exit handlers must not
// run under it.
int finishWorkerThreadsBy(QDeadlineTimer deadline, int status) {
    const QStringList busy = finishWorkerThreads(deadline);
    if (busy.isEmpty())
        return status;
    QString line = consoleTime() + u" Ending without waiting longer for: "_s + busy.join(u", "_s);
    if (const qint64 rows = Journal::unwrittenRows(); rows > 0)
        line += u" (%1 journal %2 not written)"_s.arg(QString::number(rows),
                                                      rows == 1 ? u"row"_s : u"rows"_s);
    consoleLine(line);
    std::fflush(stderr);
    std::_Exit(status);
}

// Ends the event loop on SIGTERM, SIGINT or SIGHUP after stopping every chart's timer; uploads
// still waiting for the server are dropped, writes already started finish after the loop.
void stopOnSignals(ShutdownSignals& signals_, ChartSet* charts) {
    QPointer<ChartSet> guarded(charts);
    QObject::connect(&signals_, &ShutdownSignals::received, qApp, [guarded](int number) {
        consoleLine(consoleTime() + u" "_s + ShutdownSignals::name(number) +
                    u" received; stopping"_s);
        if (guarded)
            guarded->stop();
        QCoreApplication::quit();
    });
}

// The first copy goes on; any other outcome ends this start with its exit status.
std::optional<int> claimSession(SingleInstance& guard) {
    switch (guard.claim()) {
    case SingleInstance::Outcome::First:
        return std::nullopt;
    case SingleInstance::Outcome::HandedOver:
        consoleLine(guard.message());
        return 0;
    case SingleInstance::Outcome::Refused:
        errorLine(guard.message());
        return 1;
    }
    return 1;
}

int runHeadless(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Config::setApplicationIdentity();
    SingleInstance guard(SingleInstance::runtimeFolder());
    if (const std::optional<int> status = claimSession(guard))
        return *status;

    const std::shared_ptr<ScreenSource> source = sessionScreenSource();
    if (const std::optional<ScreenError> missing = source->unavailable()) {
        errorLine(u"--headless needs a display to capture, and there is none: %1. Run it inside "
                  u"the desktop session, or give it DISPLAY and XAUTHORITY (for a systemd user "
                  u"service: systemctl --user import-environment DISPLAY XAUTHORITY)."_s.arg(
                      missing->description));
        return 2;
    }

    int status = 0;
    QDeadlineTimer wayOut;
    {
        ShutdownSignals signals_;
        SecretStore::shared().load();
        // No window system to ask: the screens are the backend's own displays. A chart whose
        // settings cannot be used has said so (ChartSet) and is not run.
        ChartSet charts(source, backendScreenLister(source));
        HeadlessRunner runner(charts);
        stopOnSignals(signals_, &charts);
        QObject::connect(&guard, &SingleInstance::asked, &runner, [] {
            consoleLine(consoleTime() +
                        u" Another start asked for this program; it goes on without a window."_s);
        });
        SignalNotifier notifier(charts, {});
        whenKeyLoaded(&runner, [&runner, &charts] {
            const QString problem = runner.start();
            if (problem.isEmpty())
                return;
            // A key that could not be read is no key the user forgot: the store says what went
            // wrong.
            const QString keyWarning = charts.config().secrets().warning();
            errorLine(problem + u" "_s +
                      (keyWarning.isEmpty()
                           ? u"Enter it once in the window (sovra-capture) or, for the account, "
                             u"in ~/.config/sovra/sovra-capture.conf; it is kept."_s
                           : keyWarning));
            QCoreApplication::exit(2);
        });
        {
            const DisplayEndNotice notice; // Qt ends the process when its display goes away
            status = app.exec();
        }
        wayOut.setRemainingTime(kWayOutMs);
        charts.finish(); // also after a stop signal: the terminals see every chart end
    } // the charts' parts hand what they still hold to the worker threads as they go
    return finishWorkerThreadsBy(wayOut, status);
}

int runWindow(int argc, char* argv[], bool start) {
    QApplication app(argc, argv);
    Config::setApplicationIdentity();
    SingleInstance guard(SingleInstance::runtimeFolder());
    if (const std::optional<int> status = claimSession(guard))
        return *status;

    int status = 0;
    QDeadlineTimer wayOut;
    {
        ShutdownSignals signals_;
        // From before the window is made: a display that goes while the charts are set up is
        // said as well.
        const DisplayEndNotice displayEnd;
        // The key arrives from the credential store in the background; the window shows it when it
        // does.
        SecretStore::shared().load();

        // The window system tells the screens and their scales.
        ChartSet charts(sessionScreenSource(), windowSystemScreenLister());
        CaptureSession& session = charts.chart(0); // for the faces that show one chart
        std::unique_ptr<SignalBoard> board; // made when first asked for; goes before the charts
        QPointer<MainWindow> window = new MainWindow(charts); // deletes itself when closed
        ContentView* panel = window->contentView();
        stopOnSignals(signals_, &charts);
        QObject::connect(&guard, &SingleInstance::asked, window, [window] {
            window->showNormal();
            window->raise();
            window->activateWindow();
        });
        new SignalNotifier(
            charts, [window] { return window->isActiveWindow(); }, window);
        // The tray's icon goes with the window; it brings the window back when closing only hid it.
        auto* tray = new TrayIcon(charts, window);
        tray->setStart([window, panel, &session] {
            if (!panel->startWithStoredSettings(session.missingSettings()))
                window->bringToFront(); // the panel says what is missing
        });
        QObject::connect(tray, &TrayIcon::showWindowRequested, window, &MainWindow::bringToFront);
        QObject::connect(tray, &TrayIcon::historyRequested, panel, &ContentView::showHistory);
        // The board is the panel's and the tray's alike, and stays when the panel hides.
        const auto showBoard = [&board, &charts] {
            if (!board)
                board = std::make_unique<SignalBoard>(charts);
            board->bringToFront();
        };
        QObject::connect(tray, &TrayIcon::signalBoardRequested, tray, showBoard);
        QObject::connect(panel, &ContentView::signalBoardRequested, panel, showBoard);
        window->setTray(tray);
        tray->show(); // also without a tray yet: Qt puts it in one that appears later
        window->show();
        if (start) {
            whenKeyLoaded(panel, [panel, &session] {
                const QString notice = session.missingSettings();
                if (!panel->startWithStoredSettings(notice))
                    consoleLine(notice);
            });
        }
        status = app.exec();
        wayOut.setRemainingTime(kWayOutMs);
        charts.finish(); // also after a stop signal: the terminals see every chart end
        delete window;   // still there when a stop signal ended the run
    } // the session, the window and the history's reader hand their last work to the threads
    return finishWorkerThreadsBy(wayOut, status);
}

} // namespace

int main(int argc, char* argv[]) {
    // A peer that goes (the X server, the analysis server) is an error on that connection, never
    // a signal that ends the process unannounced in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    returnLargeBlocksToTheSystem();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const auto plan = readCommandLine(arguments);
    if (const auto* exit = std::get_if<LaunchExit>(&plan)) {
        std::fputs(qUtf8Printable(exit->text), exit->toError ? stderr : stdout);
        return exit->status;
    }
    const LaunchOptions options = std::get<LaunchOptions>(plan);
    if (options.listWindows) {
        QCoreApplication app(argc, argv);  // no GUI: the listing is one blocking call, right here
        sendConsoleLinesToStandardError(); // the backend's line among them: the output is the list
        return listWindows(*sessionScreenSource());
    }
    if (options.listCharts) {
        QCoreApplication app(argc, argv); // no window and no guard: it reads beside a run
        Config::setApplicationIdentity();
        return finishWorkerThreadsBy(QDeadlineTimer(kWayOutMs), listCharts());
    }
    if (options.historyRows > 0) {
        QCoreApplication app(argc, argv); // no window and no guard: it reads beside a run
        const int status =
            printChangeHistory(options.historyRows, Journal::defaultPath(), options.historyChart);
        return finishWorkerThreadsBy(QDeadlineTimer(kWayOutMs), status);
    }
    return options.headless ? runHeadless(argc, argv) : runWindow(argc, argv, options.start);
}
