// A soak run: thousands of frames through the bridge as fast as a window of uploads in flight
// allows, against the local analysis server breaking a share of its answers at random (closed and
// reset connections, broken framing, huge announced lengths, unusable bodies, slow and stalled
// answers). Prints what went in and what came back, the resident memory at the start, the middle
// and the end, the longest GUI-thread stall, the duration and the rate. Exits 1 when the bridge's
// counters disagree with what the server answered: frames must equal the whole answers the server
// gave and uploadsOK the whole 200 answers among them.
//
// Runs on its own: the server lives on a thread of this process, and the settings, the signal file
// and the key stay in a temporary folder (no session bus: the key lives in memory).
#include "bridge/http_client.h"
#include "bridge/trade_bridge.h"
#include "chart_picture.h"
#include "local_analysis_server.h"
#include "local_server_thread.h"
#include "png/png_encoder.h"
#include "resident_memory.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "terminals/signal_file.h"

#include <QCommandLineParser>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Options {
    int frames = 3000;
    int parallel = 8;
    int faultPercent = 30;
    quint32 seed = 1;
    std::chrono::milliseconds timeout{2000};
    std::chrono::milliseconds stall{3000};
    QSize size{640, 400};
};

void print(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench_soak: %s\n", qUtf8Printable(message));
    std::exit(2);
}

int positive(const QCommandLineParser& parser, const QCommandLineOption& option, int lowest,
             int highest) {
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < lowest || value > highest)
        fail(u"--%1 takes a number from %2 to %3, not \"%4\""_s.arg(option.names().first())
                 .arg(lowest)
                 .arg(highest)
                 .arg(parser.value(option)));
    return value;
}

Options readOptions(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Soak run of the bridge against a local server that breaks answers at random."_s);
    parser.addHelpOption();
    const QCommandLineOption frames(u"frames"_s, u"Frames to upload. Default: 3000."_s, u"N"_s,
                                    u"3000"_s);
    const QCommandLineOption parallel(u"parallel"_s, u"Uploads in flight at once. Default: 8."_s,
                                      u"N"_s, u"8"_s);
    const QCommandLineOption faults(u"faults"_s,
                                    u"Percent of answers broken on purpose. Default: 30."_s,
                                    u"PERCENT"_s, u"30"_s);
    const QCommandLineOption seed(u"seed"_s, u"Seed of the fault choice. Default: 1."_s, u"N"_s,
                                  u"1"_s);
    const QCommandLineOption timeout(u"timeout-ms"_s,
                                     u"The client's whole-request deadline. Default: 2000."_s,
                                     u"MS"_s, u"2000"_s);
    const QCommandLineOption stall(u"stall-ms"_s,
                                   u"How long a stalled answer waits, beyond the deadline; 0 "
                                   u"leaves stalls out. Default: 3000."_s,
                                   u"MS"_s, u"3000"_s);
    parser.addOptions({frames, parallel, faults, seed, timeout, stall});
    parser.process(app);

    Options options;
    options.frames = positive(parser, frames, 1, 10'000'000);
    options.parallel = positive(parser, parallel, 1, 1000);
    options.faultPercent = positive(parser, faults, 0, 100);
    options.seed = quint32(positive(parser, seed, 0, std::numeric_limits<int>::max()));
    options.timeout = std::chrono::milliseconds(positive(parser, timeout, 1, 600'000));
    options.stall = std::chrono::milliseconds(positive(parser, stall, 0, 600'000));
    if (options.stall > 0ms && options.stall <= options.timeout + 500ms)
        fail(u"--stall-ms must exceed --timeout-ms by more than 500, so a stalled answer surely "
             u"finds its client gone"_s);
    return options;
}

// Where the run stands; shared by the lanes.
struct Progress {
    int started = 0;
    int finished = 0;
    int total = 0;
    qint64 middleKb = 0;
    QEventLoop* loop = nullptr;
};

// One lane of uploads: the next frame as soon as the last one has completed.
QCoro::Task<> lane(TradeBridge& bridge, QByteArray png, Config& config, Progress& progress) {
    while (progress.started < progress.total) {
        ++progress.started;
        // Started as its own statement: GCC 12 mishandles temporaries inside a co_await expression.
        QCoro::Task<> upload = bridge.sendFrame(png, config);
        co_await upload;
        if (++progress.finished == progress.total / 2)
            progress.middleKb = residentKb();
        if (progress.finished == progress.total)
            progress.loop->quit();
    }
}

} // namespace

int main(int argc, char** argv) {
    // A profile of its own: the run never reads or writes the user's settings, key or signal file.
    QTemporaryDir profile;
    if (!profile.isValid())
        fail(u"no temporary folder for the run's profile"_s);
    qputenv("XDG_CONFIG_HOME", profile.filePath(u"config"_s).toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sovra-soak-bus");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // the chart is drawn, never shown

    QGuiApplication app(argc, argv);
    Config::setApplicationIdentity();
    const Options options = readOptions(app);

    const std::variant<QByteArray, EncodeFailure> encoded = encodePng(chartPicture(options.size));
    if (!std::holds_alternative<QByteArray>(encoded))
        fail(u"the chart picture cannot be encoded"_s);
    const QByteArray png = std::get<QByteArray>(encoded);

    LocalServerOptions serverOptions;
    serverOptions.faultPercent = options.faultPercent;
    serverOptions.faultSeed = options.seed;
    serverOptions.stallDelay = options.stall;
    serverOptions.keepRequests = false;
    LocalServerThread server(serverOptions);
    if (!server.isListening())
        fail(u"the local server cannot listen on 127.0.0.1"_s);

    SecretStore secrets(u"sovra-capture-soak"_s, u"api_key"_s);
    Config config(secrets);
    config.setServerURL(server.url().toString());
    config.setAccountID(u"soak-account"_s);
    config.setApiKey(u"soak-key"_s);

    HttpClientSettings clientSettings;
    clientSettings.requestTimeout = options.timeout;
    HttpClient http(clientSettings);
    TradeBridge bridge(http, SignalFile(profile.filePath(u"sovra_signal.txt"_s)),
                       std::chrono::system_clock::now);

    print(u"soak: %1 frames of %2 bytes (%3x%4 chart), %5 in flight, %6% of answers broken "
          u"(seed %7), deadline %8 ms, stalls %9 ms"_s.arg(options.frames)
              .arg(png.size())
              .arg(options.size.width())
              .arg(options.size.height())
              .arg(options.parallel)
              .arg(options.faultPercent)
              .arg(options.seed)
              .arg(options.timeout.count())
              .arg(options.stall.count()));

    // The GUI thread's longest wait between two turns of a 10 ms heartbeat.
    QTimer heartbeat;
    QElapsedTimer sinceBeat;
    qint64 longestGapMs = 0;
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, sinceBeat.restart()); });

    QEventLoop loop;
    Progress progress{0, 0, options.frames, 0, &loop};
    const qint64 startKb = residentKb();
    QElapsedTimer clock;
    clock.start();
    sinceBeat.start();
    heartbeat.start(10);
    std::vector<QCoro::Task<>> lanes;
    for (int i = 0; i < std::min(options.parallel, options.frames); ++i)
        lanes.push_back(lane(bridge, png, config, progress));
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    heartbeat.stop();
    const qint64 endKb = residentKb();

    AnalyzeTally tally;
    server.run([&tally](LocalAnalysisServer& local) { tally = local.analyzeTally(); });
    const qint64 failures = options.frames - bridge.frames();
    const bool framesAgree = bridge.frames() == tally.answered;
    const bool okAgree = bridge.uploadsOK() == tally.answeredOk;

    print(u"client:  %1 uploads, %2 replies (frames), %3 with HTTP 200 (uploadsOK), %4 transport "
          u"failures; last text \"%5\""_s.arg(options.frames)
              .arg(bridge.frames())
              .arg(bridge.uploadsOK())
              .arg(failures)
              .arg(bridge.lastSignal()));
    print(u"server:  %1 requests, %2 answered whole, %3 of them 200, %4 broken on purpose, %5 "
          u"found the client gone"_s.arg(tally.received)
              .arg(tally.answered)
              .arg(tally.answeredOk)
              .arg(tally.faulted)
              .arg(tally.clientGone));
    print(u"check:   frames %1 server's whole answers (%2 vs %3); uploadsOK %4 server's 200s "
          u"(%5 vs %6)"_s.arg(framesAgree ? u"=="_s : u"!="_s)
              .arg(bridge.frames())
              .arg(tally.answered)
              .arg(okAgree ? u"=="_s : u"!="_s)
              .arg(bridge.uploadsOK())
              .arg(tally.answeredOk));
    print(u"memory:  VmRSS %1 kB at the start, %2 kB at the middle, %3 kB at the end"_s.arg(startKb)
              .arg(progress.middleKb)
              .arg(endKb));
    print(u"time:    %1 s, %2 uploads/s; longest GUI-thread gap %3 ms"_s.arg(seconds, 0, 'f', 2)
              .arg(options.frames / seconds, 0, 'f', 1)
              .arg(longestGapMs));
    print(u"uploads=%1"_s.arg(options.frames));
    print(u"frames=%1"_s.arg(bridge.frames()));
    print(u"uploads_ok=%1"_s.arg(bridge.uploadsOK()));
    print(u"server_answered=%1"_s.arg(tally.answered));
    print(u"server_answered_200=%1"_s.arg(tally.answeredOk));
    print(u"rss_kb_start=%1"_s.arg(startKb));
    print(u"rss_kb_middle=%1"_s.arg(progress.middleKb));
    print(u"rss_kb_end=%1"_s.arg(endKb));
    print(u"duration_s=%1"_s.arg(seconds, 0, 'f', 2));
    print(u"rate_per_s=%1"_s.arg(options.frames / seconds, 0, 'f', 1));
    print(u"gui_gap_max_ms=%1"_s.arg(longestGapMs));
    if (!framesAgree || !okAgree) {
        print(u"soak: FAILED, the bridge's counters disagree with the server"_s);
        return 1;
    }
    print(u"soak: counts agree"_s);
    return 0;
}
