// Figures for the capture path: X11 grabs of the default region (shared memory and plain GetImage)
// and PNG encoding of a chart-like frame, next to Qt's own PNG writer at its defaults. Run it under
// scripts/isolated-session (or on a desktop) for the X11 figures.
#include "chart_picture.h"
#include "png/png_encoder.h"
#include "screen/screen_source.h"
#include "screen/x11/x11_screen_source.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

struct Timing {
    double medianMs = 0;
    double minMs = 0;
    int runs = 0;
};

// Calls work runs + 1 times and times all but the first in wall-clock milliseconds. runs must be
// at least 1, because the median and the minimum are read from the list without a check for empty.
Timing measure(int runs, const std::function<void()>& work) {
    work(); // warm-up: first-touch allocations and caches
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    // After sorting, the first entry is the fastest run. With an even count the median is the
    // upper of the two middle values: for 30 runs it is times[15], the 16th smallest.
    return {times[times.size() / 2], times.first(), runs};
}

void print(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString describe(const Timing& timing) {
    return u"median %1 ms, best %2 ms over %3 runs"_s.arg(timing.medianMs, 0, 'f', 3)
        .arg(timing.minMs, 0, 'f', 3)
        .arg(timing.runs);
}

void benchEncoding(const QImage& picture) {
    const QString size = u"%1x%2"_s.arg(picture.width()).arg(picture.height());
    QByteArray ours;
    // std::get throws if encodePng returns anything but bytes, so a failed encode is never
    // reported as a fast one.
    const Timing encode = measure(30, [&] { ours = std::get<QByteArray>(encodePng(picture)); });
    print(u"PNG %1 chart, encodePng (its default settings): %2; %3 bytes"_s.arg(
        size, describe(encode), QString::number(ours.size())));

    QByteArray qt;
    const Timing save = measure(30, [&] {
        // Each run starts from an empty array, so growing it is timed too and the size printed
        // below is that of one picture.
        qt.clear();
        QBuffer buffer(&qt);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    });
    print(u"PNG %1 chart, QImage::save at its defaults:          %2; %3 bytes"_s.arg(
        size, describe(save), QString::number(qt.size())));
}

void benchX11(X11ScreenSource::Transfer transfer, const QString& label) {
    auto connected = X11ScreenSource::connect({}, transfer);
    if (auto* why = std::get_if<QString>(&connected)) {
        print(u"X11 grab (%1): skipped, %2"_s.arg(label, *why));
        return;
    }
    // connected still owns the source, so this reference holds until the function returns.
    X11ScreenSource& source = *std::get<std::unique_ptr<X11ScreenSource>>(connected);
    const DisplayList displays = source.displays();
    if (const auto* error = std::get_if<ScreenError>(&displays)) {
        print(u"X11 grab (%1): skipped, %2"_s.arg(label, error->description));
        return;
    }
    const DisplayInfo display = std::get<QList<DisplayInfo>>(displays).first();
    const QRectF rect(200, 150, 640, 400);
    const QSize pixelSize = *grabPixelSize(rect);
    // Latches on the first failure: the || then skips the remaining grabs, which makes their times
    // meaningless, so the figures are dropped below.
    bool failed = false;
    const Timing grab = measure(50, [&] {
        failed =
            failed || std::holds_alternative<ScreenError>(source.grab(display, rect, pixelSize));
    });
    if (failed) {
        print(u"X11 grab (%1): a grab failed; no figures"_s.arg(label));
        return;
    }
    // Names the path the source really uses, since SharedMemoryWhenPossible is a wish that may end
    // in GetImage.
    const QString path = source.usesSharedMemory() ? u"MIT-SHM"_s : u"GetImage"_s;
    print(u"X11 grab 640x400 via %1: %2"_s.arg(path, describe(grab)));

    // Half a pixel off the grid, x runs from 200.5 to 840.5 and touches columns 200 to 840, which
    // is 641; rows likewise make 401. The output stays at pixelSize, which forces the scaling step
    // that the whole-pixel rectangle avoids.
    const QRectF scaled(200.5, 150.5, 640, 400);
    const Timing fractional = measure(50, [&] { source.grab(display, scaled, pixelSize); });
    print(u"X11 grab 640x400 at a fractional offset (read 641x401, scaled) via %1: %2"_s.arg(
        path, describe(fractional)));

    QByteArray png;
    // Grab and encode run inside one timed call, so this is the cost of a whole frame. The byte
    // count depends on the screen's content and is not comparable with the chart figures.
    const Timing both = measure(30, [&] {
        png = std::get<QByteArray>(
            encodePng(std::get<QImage>(source.grab(display, rect, pixelSize))));
    });
    print(u"X11 grab + encodePng 640x400 via %1, of whatever the screen shows: %2; %3 bytes"_s.arg(
        path, describe(both), QString::number(png.size())));
}

} // namespace

int main(int argc, char** argv) {
    // Text needs a platform; without a display the offscreen one serves.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen in this constructor, so the variable has to be set before it.
    // A QT_QPA_PLATFORM set by the caller is kept.
    QGuiApplication app(argc, argv);

    benchEncoding(chartPicture(QSize(640, 400)));
    benchEncoding(chartPicture(QSize(1280, 800)));
    benchX11(X11ScreenSource::Transfer::SharedMemoryWhenPossible, u"shared memory"_s);
    benchX11(X11ScreenSource::Transfer::Plain, u"plain"_s);
    return 0;
}
