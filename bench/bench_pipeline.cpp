// Figures for a frame's whole road at 640x400 and 1920x1080: the X11 grab, the PNG encoding, the
// upload with its reply, and all of it through the real CaptureService (tick to counted frame).
// Beside them, in the same run, what the same work costs other ways: Qt's own screen grab and PNG
// writer, a plain memcpy of the frame, and the shell pipelines a user would script instead
// (ImageMagick's import or maim piped into curl, posting to the same server). Also the longest
// GUI-thread stall while capturing at 10 frames a second and the resident memory over 10,000
// frames; the encoder against libpng level 1 (what frames had before) on a busy chart and on
// noise; a cycle's CPU when the frame is unchanged (its PNG reused) against one that changed; and
// the program's CPU per frame against its parts measured alone, and against the same parts run one
// after the other at the program's pace (caches and threads cold, as the program finds them),
// with what one hand-off to a sleeping thread costs. The grab and the unchanged cycle are also set
// against this machine's own floor: a bare MIT-SHM get-image and a bare libcurl POST of the same
// bytes. A measuring tool: it prints figures and "target missed" lines, never fails on them.
//
// bench/run sets the stage: an Xvfb screen of at least 2120x1230 (the 1920x1080 grab starts at
// 200,150), the local analysis server, a throw-away home and no credential store. This program
// covers the screen with a chart of its own for as long as it runs.
#include "bench_stats.h"
#include "bridge/wire_format.h"
#include "chart_picture.h"
#include "core/release_memory.h"
#include "encoder_vs_libpng.h"
#include "machine_floor.h"
#include "memory_over_frames.h"
#include "pipeline_parts.h"
#include "pipeline_stage.h"
#include "png/png_encoder.h"
#include "screen/x11/x11_screen_source.h"
#include "service_cpu.h"
#include "settings/secret_store.h"
#include "shell_pipelines.h"
#include "stall_probe.h"
#include "x11_screen_painter.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// ---- targets --------------------------------------------------------------------------------

enum class Bound { AtLeast, AtMost, Below };

void target(const QString& what, std::optional<double> value, Bound bound, double limit,
            const QString& unit) {
    if (!value) {
        print(u"target not measured: %1"_s.arg(what));
        return;
    }
    const bool met = bound == Bound::AtLeast  ? *value >= limit
                     : bound == Bound::AtMost ? *value <= limit
                                              : *value < limit;
    const QString relation = bound == Bound::AtLeast  ? u">="_s
                             : bound == Bound::AtMost ? u"<="_s
                                                      : u"<"_s;
    print(u"%1: %2 is %3%4 (target %5 %6%4)"_s.arg(met ? u"target met"_s : u"target missed"_s, what,
                                                   number(*value, 2), unit, relation,
                                                   number(limit, 2)));
}

// A figure that was once a target and is kept for comparing runs; judged against nothing.
void information(const QString& what, std::optional<double> value, const QString& unit) {
    print(u"for information: %1 is %2%3"_s.arg(what, value ? number(*value, 2) : u"n/a"_s,
                                               value ? unit : QString()));
}

} // namespace

int main(int argc, char** argv) {
    returnLargeBlocksToTheSystem(); // as the program does first: the allocator behaves as there
    nowNs();                        // starts the clock every thread reads
    QGuiApplication app(argc, argv);
    Config::setApplicationIdentity();

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption serverOption(u"server"_s, u"Base URL of the analysis server."_s,
                                          u"URL"_s);
    const QCommandLineOption framesOption(
        u"frames"_s, u"Frames through CaptureService at each size (default 100)."_s, u"N"_s,
        u"100"_s);
    const QCommandLineOption memoryOption(
        u"memory-frames"_s, u"Frames for the resident-memory figure (default 10000)."_s, u"N"_s,
        u"10000"_s);
    const QCommandLineOption shellOption(
        u"shell-runs"_s, u"Rounds of each shell pipeline (default 40)."_s, u"N"_s, u"40"_s);
    parser.addOptions({serverOption, framesOption, memoryOption, shellOption});
    parser.process(app);
    const int frames = std::max(2, parser.value(framesOption).toInt());
    const int memoryFrames = std::max(100, parser.value(memoryOption).toInt());
    const int shellRuns = std::max(2, parser.value(shellOption).toInt());
    const std::optional<QUrl> base = wire::baseUrl(parser.value(serverOption));
    if (!base) {
        std::fprintf(stderr, "bench_pipeline: --server takes the analysis server's base URL\n");
        return 2;
    }

    X11ScreenPainter painter;
    if (!painter.problem().isEmpty()) {
        std::fprintf(stderr, "bench_pipeline: %s\n", qUtf8Printable(painter.problem()));
        return 2;
    }
    const QSize large(1920, 1080);
    if (painter.screenSize().width() < kRegionX + large.width() ||
        painter.screenSize().height() < kRegionY + large.height()) {
        std::fprintf(stderr, "bench_pipeline: the screen (%s) is too small for a 1920x1080 grab\n",
                     qUtf8Printable(sizeText(painter.screenSize())));
        return 2;
    }
    Stage stage;
    stage.screen = chartPicture(painter.screenSize());
    painter.paint(stage.screen);

    auto connected = X11ScreenSource::connect();
    if (auto* why = std::get_if<QString>(&connected)) {
        std::fprintf(stderr, "bench_pipeline: %s\n", qUtf8Printable(*why));
        return 2;
    }
    std::shared_ptr<X11ScreenSource> x11 =
        std::get<std::unique_ptr<X11ScreenSource>>(std::move(connected));
    stage.x11 = x11.get();
    stage.source = std::move(x11);
    const DisplayList displays = stage.source->displays();
    if (const auto* error = std::get_if<ScreenError>(&displays)) {
        std::fprintf(stderr, "bench_pipeline: %s\n", qUtf8Printable(error->description));
        return 2;
    }
    stage.display = std::get<QList<DisplayInfo>>(displays).first();

    // The key lives in memory only: bench/run gives this process no credential store.
    SecretStore secrets(u"sovra-capture-bench"_s, u"api_key"_s);
    Config config(secrets);
    config.setServerURL(base->toString());
    config.setAccountID(QString::fromLatin1(kAccount));
    stage.apiKey = qEnvironmentVariable("SOVRA_BENCH_API_KEY", u"bench-key"_s);
    config.setApiKey(stage.apiKey);
    stage.config = &config;
    stage.analyzeUrl = wire::endpointUrl(*base, wire::kAnalyzePath).toString();

    print(u"Screen %1 (display \"%2\"), server %3, chart painted; Qt %4"_s.arg(
        sizeText(painter.screenSize()), stage.display.name, base->toString(),
        QString::fromLatin1(qVersion())));

    // Memory first, in a process that has done nothing else yet.
    const MemoryFigures memory = measureMemory(stage, memoryFrames);

    StallProbe idle;
    idle.start();
    waitOnEvents(2s);
    idle.stop();
    print(u"longest GUI-thread stall with nothing to do, over 2 s: %1 ms"_s.arg(
        number(idle.longestStallMs(), 2)));

    print(QString());
    const EncoderFigures encoders = measureEncoders(100);

    QList<SizeFigures> all(2);
    all[0].size = QSize(640, 400);
    all[1].size = large;
    std::optional<double> programCpuMs, pacedPartsCpuMs;
    for (SizeFigures& figures : all) {
        const bool small = figures.size.width() <= 640;
        const QString geometry = u"%1x%2+%3+%4"_s.arg(figures.size.width())
                                     .arg(figures.size.height())
                                     .arg(int(kRegionX))
                                     .arg(int(kRegionY));
        // The region frames one chart, as a user sets it up; the rest of the screen shows more.
        const QImage chart = chartPicture(figures.size);
        const QPoint at = regionOf(figures.size).topLeft().toPoint();
        painter.paint(chart, at);
        QPainter(&stage.screen).drawImage(at, chart);
        print(QString());
        const int runs = small ? 200 : 60;
        if (measureParts(stage, figures, runs).isEmpty())
            continue;
        // Each frame is kept until the next grab has been made, as the parts' figure and the
        // program (which compares it with the next) keep it.
        GrabResult kept;
        const BareFigures bare = measureBareGrab(regionOf(figures.size).toRect(), runs, [&] {
            kept = stage.source->grab(stage.display, regionOf(figures.size), figures.size);
        });
        figures.bareGrab = bare.wall;
        figures.grabBesideBare = bare.alongside;
        measureService(stage, figures, frames);
        if (small) {
            programCpuMs = measureProgramCpu(stage, figures.size, frames, false);
            measureProgramCpu(stage, figures.size, frames, true); // as with the window open
            pacedPartsCpuMs = measurePacedPartsCpu(stage, figures.size, 50);
        }
        figures.importCurl =
            measureShell(stage, figures.size, u"import | curl"_s, u"import"_s,
                         u"import -window root -crop %1 png:-"_s.arg(geometry), shellRuns);
        figures.maimCurl = measureShell(stage, figures.size, u"maim | curl"_s, u"maim"_s,
                                        u"maim -g %1"_s.arg(geometry), shellRuns);
    }
    const SizeFigures& s = all[0];
    const SizeFigures& l = all[1];

    // A whole cycle with the busy chart in the region, its PNG reused or encoded afresh.
    print(QString());
    const QImage busy = busyChartPicture(s.size);
    painter.paint(busy, regionOf(s.size).topLeft().toPoint());
    const std::optional<double> unchangedCpu = measureCycleCpu(stage, s.size, 100, true);
    const std::optional<double> changedCpu = measureCycleCpu(stage, s.size, 100, false);
    const std::optional<double> cycleUnchangedVsChanged = ratio(unchangedCpu, changedCpu);
    const std::optional<double> floorCpu = measureFloorCpu(stage, s.size, 200);
    // The unchanged cycle through the program's path, back to back like the floor: CPU per cycle
    // against CPU per cycle. At 10 fps a cycle also pays for waking every thread it passes, which
    // the paced figure shows apart.
    const std::optional<double> unchangedVsFloor =
        ratio(measurePassCycleCpu(stage, s.size, 200), floorCpu);
    const std::optional<double> pacedVsFloor = ratio(unchangedCpu, floorCpu);
    const std::optional<double> workerVsFloor =
        ratio(measureWorkerCycleCpu(stage, s.size, 200), floorCpu);
    measureHandOffCpu(100);
    std::optional<double> cpuVsParts;
    if (programCpuMs && s.grabCpuMs && s.encodeCpuMs && s.uploadCpuMs) {
        const double parts = *s.grabCpuMs + *s.encodeCpuMs + *s.uploadCpuMs;
        print(u"640x400 parts measured alone: grab %1 + encode %2 + upload %3 = %4 ms CPU"_s.arg(
            number(*s.grabCpuMs), number(*s.encodeCpuMs), number(*s.uploadCpuMs), number(parts)));
        if (parts > 0)
            cpuVsParts = *programCpuMs / parts;
    }
    const std::optional<double> cpuVsPacedParts = ratio(programCpuMs, pacedPartsCpuMs);
    // A frame's wall time through the service (tick to counted reply) against the medians of its
    // parts timed alone: what the hand-offs between threads add.
    std::optional<double> wallVsParts;
    if (s.frame && s.grab && s.encode && s.upload) {
        const double parts = s.grab->medianMs + s.encode->medianMs + s.upload->medianMs;
        print(u"640x400 frame wall time %1 ms against its parts' medians: grab %2 + encode %3 + "
              u"upload %4 = %5 ms"_s.arg(number(s.frame->medianMs), number(s.grab->medianMs),
                                         number(s.encode->medianMs), number(s.upload->medianMs),
                                         number(parts)));
        if (parts > 0)
            wallVsParts = s.frame->medianMs / parts;
    }

    std::optional<double> stall;
    for (const SizeFigures& figures : all) {
        if (figures.stallMs)
            stall = std::max(stall.value_or(0), *figures.stallMs);
    }
    std::optional<double> growth;
    if (memory.after100Kb > 0 && memory.afterAllKb > 0)
        growth = 100.0 * double(memory.afterAllKb - memory.after100Kb) / double(memory.after100Kb);

    const auto ratioVsImport640 = ratio(s.importCurl, s.frame);
    const auto ratioVsMaim640 = ratio(s.maimCurl, s.frame);
    const auto ratioVsImport1080 = ratio(l.importCurl, l.frame);
    const auto ratioVsMaim1080 = ratio(l.maimCurl, l.frame);
    const auto grabVsMemcpy640 = ratio(s.grab, s.memcpy);
    const auto grabVsBareShm640 = ratio(s.grabBesideBare, s.bareGrab);
    const auto encodeVsQt640 = ratio(s.encode, s.qtEncode);

    print(QString());
    target(u"whole frame vs import | curl at 640x400 (times faster)"_s, ratioVsImport640,
           Bound::AtLeast, 50, u"x"_s);
    target(u"whole frame vs maim | curl at 640x400 (times faster)"_s, ratioVsMaim640,
           Bound::AtLeast, 10, u"x"_s);
    target(u"whole frame vs import | curl at 1920x1080 (times faster)"_s, ratioVsImport1080,
           Bound::AtLeast, 25, u"x"_s);
    target(u"whole frame vs maim | curl at 1920x1080 (times faster)"_s, ratioVsMaim1080,
           Bound::AtLeast, 10, u"x"_s);
    target(u"grab vs a bare MIT-SHM get-image at 640x400"_s, grabVsBareShm640, Bound::AtMost, 1.5,
           u"x"_s);
    target(u"encode vs Qt's default PNG writer at 640x400"_s, encodeVsQt640, Bound::AtMost, 0.4,
           u"x"_s);
    target(u"longest GUI-thread stall at 10 frames a second"_s, stall, Bound::Below, 16, u" ms"_s);
    target(u"resident memory growth, frame 100 to frame %1"_s.arg(memory.frames), growth,
           Bound::AtMost, 5, u" %"_s);
    target(u"encode CPU on the busy chart vs libpng level 1 at 640x400"_s, encoders.busyVsLibpng640,
           Bound::AtMost, 0.5, u"x"_s);
    target(u"encode CPU on noise vs libpng level 1 at 1920x1080"_s, encoders.noiseVsLibpng1080,
           Bound::AtMost, 0.5, u"x"_s);
    target(u"PNG size of the busy chart vs libpng level 1 at 640x400"_s,
           encoders.busySizeVsLibpng640, Bound::AtMost, 1.15, u"x"_s);
    target(u"cycle CPU back to back through the program's path, unchanged frame vs a bare grab "
           u"and HTTP exchange at 640x400"_s,
           unchangedVsFloor, Bound::AtMost, 2, u"x"_s);
    target(u"the program's CPU per frame vs its parts run at its pace at 640x400"_s,
           cpuVsPacedParts, Bound::AtMost, 1.3, u"x"_s);
    information(u"the same through CaptureService at 10 fps, its idle time between frames and "
                u"the threads' wake-ups counted"_s,
                pacedVsFloor, u"x"_s);
    information(u"the same, as frames went before the screen pass (grab and reuse on workers, "
                u"then sendFrame)"_s,
                workerVsFloor, u"x"_s);
    target(u"a frame's wall time vs the sum of its parts at 640x400"_s, wallVsParts, Bound::AtMost,
           1.5, u"x"_s);
    information(u"grab vs memcpy at 640x400"_s, grabVsMemcpy640, u"x"_s);
    information(u"cycle CPU, unchanged frame vs changed frame at 640x400"_s,
                cycleUnchangedVsChanged, u"x"_s);
    information(u"the program's CPU per frame vs its parts measured alone at 640x400"_s, cpuVsParts,
                u"x"_s);

    print(QString());
    for (const SizeFigures& figures : all) {
        const QString suffix = figures.size.width() <= 640 ? u"_640"_s : u"_1080"_s;
        const std::pair<QString, const std::optional<Stats>*> medians[] = {
            {u"grab_ms"_s, &figures.grab},
            {u"qt_grabwindow_ms"_s, &figures.qtGrab},
            {u"memcpy_ms"_s, &figures.memcpy},
            {u"encode_ms"_s, &figures.encode},
            {u"qt_default_png_ms"_s, &figures.qtEncode},
            {u"upload_ms"_s, &figures.upload},
            {u"http_exchange_ms"_s, &figures.exchange},
            {u"frame_ms"_s, &figures.frame},
            {u"import_curl_ms"_s, &figures.importCurl},
            {u"maim_curl_ms"_s, &figures.maimCurl},
        };
        for (const auto& [key, stats] : medians) {
            print(keyValue(key + suffix, *stats ? std::optional((*stats)->medianMs) : std::nullopt,
                           3));
        }
        if (figures.stallMs)
            print(keyValue(u"gui_stall_max_ms"_s + suffix, figures.stallMs, 2));
    }
    print(keyValue(u"ratio_vs_maim_curl_1080"_s, ratioVsMaim1080, 2));
    print(keyValue(u"grab_vs_memcpy_1080"_s, ratio(l.grab, l.memcpy), 2));
    print(keyValue(u"grab_vs_qt_grabwindow_640"_s, ratio(s.grab, s.qtGrab), 2));
    print(keyValue(u"encode_vs_qt_default_1080"_s, ratio(l.encode, l.qtEncode), 2));
    print(keyValue(u"rss_kb_100"_s, double(memory.after100Kb), 0));
    if (memory.frames != 100)
        print(keyValue(u"rss_kb_%1"_s.arg(memory.frames), double(memory.afterAllKb), 0));
    print(keyValue(u"ratio_vs_import_curl_640"_s, ratioVsImport640, 2));
    print(keyValue(u"ratio_vs_maim_curl_640"_s, ratioVsMaim640, 2));
    print(keyValue(u"ratio_vs_import_curl_1080"_s, ratioVsImport1080, 2));
    print(keyValue(u"grab_vs_memcpy_640"_s, grabVsMemcpy640, 2));
    print(keyValue(u"encode_vs_qt_default_640"_s, encodeVsQt640, 2));
    print(keyValue(u"gui_stall_max_ms"_s, stall, 2));
    print(keyValue(u"rss_growth_pct"_s, growth, 2));
    print(keyValue(u"encode_busy_vs_libpng1_640"_s, encoders.busyVsLibpng640, 2));
    print(keyValue(u"encode_noise_vs_libpng1_1080"_s, encoders.noiseVsLibpng1080, 2));
    print(keyValue(u"png_size_busy_vs_libpng1_640"_s, encoders.busySizeVsLibpng640, 2));
    print(keyValue(u"cycle_cpu_unchanged_vs_changed_640"_s, cycleUnchangedVsChanged, 2));
    print(keyValue(u"cpu_per_frame_vs_parts_640"_s, cpuVsParts, 2));
    print(keyValue(u"cpu_per_frame_vs_paced_parts_640"_s, cpuVsPacedParts, 2));
    print(keyValue(u"bare_shm_grab_ms_640"_s,
                   s.bareGrab ? std::optional(s.bareGrab->medianMs) : std::nullopt, 3));
    print(keyValue(u"floor_cpu_ms_640"_s, floorCpu, 3));
    print(keyValue(u"grab_vs_bare_shm_640"_s, grabVsBareShm640, 2));
    print(keyValue(u"grab_vs_bare_shm_1080"_s, ratio(l.grabBesideBare, l.bareGrab), 2));
    print(keyValue(u"unchanged_cycle_vs_floor_640"_s, unchangedVsFloor, 2));
    print(keyValue(u"frame_wall_vs_parts_640"_s, wallVsParts, 2));
    print(keyValue(u"unchanged_cycle_paced_10fps_vs_floor_640"_s, pacedVsFloor, 2));
    print(keyValue(u"unchanged_cycle_back_to_back_workers_vs_floor_640"_s, workerVsFloor, 2));
    return 0;
}
