// A broken or hostile server against the real panel: every upload is answered with a huge signal
// text (5 MiB by default, under the reply cap, so it is read). Runs the panel at a 1 s interval for
// a while and prints how many replies completed, the CPU they cost in all and on the GUI thread,
// the longest GUI-thread stall and the resident memory before, at the peak and after the replies
// stop. A measuring tool: it prints figures and never judges them.
//
// Needs an X display (bench/run starts one, or run it inside scripts/isolated-session); the key
// lives in memory and the settings in a temporary folder.
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "core/release_memory.h"
#include "local_server_thread.h"
#include "resident_memory.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "ui/content_view.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

void print(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

double ms(const timeval& t) {
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double systemCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return ms(usage.ru_stime);
}

// Lets the event loop run for ms.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    returnLargeBlocksToTheSystem(); // as the program does
    QTemporaryDir profile;
    if (!profile.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", profile.filePath(u"config"_s).toLocal8Bit());
    qputenv("HOME", profile.path().toLocal8Bit()); // the signal file goes there too
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sovra-bench-bus");

    QApplication app(argc, argv);
    Config::setApplicationIdentity();
    QCommandLineParser parser;
    parser.setApplicationDescription(u"The panel against a server answering huge texts."_s);
    parser.addHelpOption();
    const QCommandLineOption seconds(u"seconds"_s, u"How long replies come in."_s, u"N"_s, u"11"_s);
    const QCommandLineOption mib(u"mib"_s, u"Size of the signal text in MiB."_s, u"N"_s, u"5"_s);
    const QCommandLineOption field(u"field"_s, u"Which text is huge: signal or rule_name."_s,
                                   u"NAME"_s, u"signal"_s);
    parser.addOptions({seconds, mib, field});
    parser.process(app);
    const int runSeconds = std::max(1, parser.value(seconds).toInt());
    const int textBytes = std::max(1, parser.value(mib).toInt()) * 1024 * 1024;

    LocalServerOptions serverOptions;
    serverOptions.keepRequests = false;
    LocalServerThread server(serverOptions);
    if (!server.isListening())
        return 2;
    const QByteArray huge(textBytes, 'B');
    const QByteArray body = parser.value(field) == u"rule_name"_s
                                ? R"({"signal":"BUY","rule_name":")" + huge + "\"}"
                                : R"({"signal":")" + huge + R"(","rule_name":"R1"})";
    server.run([&](LocalAnalysisServer& local) {
        for (int i = 0; i < runSeconds + 10; ++i)
            local.enqueueReply({200, body});
    });

    ContentView panel;
    panel.config().setServerURL(server.url().toString());
    panel.config().setAccountID(u"bench"_s);
    panel.config().setApiKey(u"bench-key"_s);
    panel.config().setIntervalSec(1);
    panel.show();
    runFor(500);

    QTimer heartbeat;
    qint64 longestGapMs = 0;
    QElapsedTimer sinceBeat;
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&] { longestGapMs = std::max(longestGapMs, sinceBeat.restart()); });
    sinceBeat.start();
    heartbeat.start(10);

    const qint64 rssBeforeKb = residentKb();
    qint64 rssPeakKb = rssBeforeKb;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { rssPeakKb = std::max(rssPeakKb, residentKb()); });
    sampler.start(50);

    const double processStart = cpuMs(RUSAGE_SELF);
    const double systemStart = systemCpuMs();
    const double guiStart = cpuMs(RUSAGE_THREAD); // main() runs on the GUI thread
    double serverStart = 0;
    server.run([&](LocalAnalysisServer&) { serverStart = cpuMs(RUSAGE_THREAD); });

    panel.capture().startCapture(panel.config(), QRectF(0, 0, 320, 200));
    runFor(runSeconds * 1000);
    panel.capture().stopCapture();
    const qint64 replies = panel.capture().bridge().frames();

    const double guiMs = cpuMs(RUSAGE_THREAD) - guiStart;
    double serverMs = 0;
    server.run([&](LocalAnalysisServer&) { serverMs = cpuMs(RUSAGE_THREAD) - serverStart; });
    const double processMs = cpuMs(RUSAGE_SELF) - processStart - serverMs;
    const double systemMs = systemCpuMs() - systemStart;
    heartbeat.stop();
    runFor(3000); // replies still out come in, then nothing more
    sampler.stop();
    const qint64 rssAfterKb = residentKb();

    const auto perReply = [&](double ms) { return replies > 0 ? ms / double(replies) : 0.0; };
    print(u"replies=%1 in %2 s at a 1 s interval, signal text %3 MiB"_s.arg(replies)
              .arg(runSeconds)
              .arg(textBytes / (1024 * 1024)));
    print(u"cpu_ms_per_reply=%1 (the program, the in-process server's thread left out)"_s.arg(
        perReply(processMs), 0, 'f', 1));
    print(u"of which in the kernel (all threads)=%1"_s.arg(perReply(systemMs), 0, 'f', 1));
    print(u"gui_cpu_ms_per_reply=%1"_s.arg(perReply(guiMs), 0, 'f', 1));
    print(u"longest_gui_gap_ms=%1"_s.arg(longestGapMs));
    print(u"rss_kb before=%1 peak=%2 after=%3"_s.arg(rssBeforeKb).arg(rssPeakKb).arg(rssAfterKb));
    print(u"label_chars=%1"_s.arg(panel.capture().lastSignal().size()));
    return 0;
}
