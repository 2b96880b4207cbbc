// The PNG encoder's choices side by side: the flat chart, a busy chart and pure noise, at 640x400
// and 1920x1080, each through libpng/zlib (level 1 with the "up" filter, as frames were encoded
// before; zlib's run-length strategy with "up" and "sub") and through the program's libdeflate
// encoder at levels 1 to 3 with each row filter, and through its screen deflate. Prints the median
// CPU time of one encode on this thread and the bytes, both also as a ratio to libpng level 1 "up",
// as a Markdown table. Every output is checked to decode to the source's pixels. A measuring tool:
// it judges nothing.
#include "chart_picture.h"
#include "libpng_encoder.h"
#include "png/png_encoder.h"

#include <QGuiApplication>
#include <QList>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <png.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Candidate {
    QString name;
    std::function<QByteArray(const QImage&)> encode;
};

QByteArray withProgram(const QImage& image, PngSettings settings) {
    auto encoded = encodePng(image, settings);
    return std::holds_alternative<QByteArray>(encoded) ? std::get<QByteArray>(encoded)
                                                       : QByteArray();
}

QList<Candidate> candidates() {
    QList<Candidate> all{
        {u"libpng zlib 1, up (before)"_s,
         [](const QImage& i) { return encodeWithLibpng(i, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP); }},
        {u"libpng zlib 1 Z_RLE, up"_s,
         [](const QImage& i) { return encodeWithLibpng(i, 1, Z_RLE, PNG_FILTER_UP); }},
        {u"libpng zlib 1 Z_RLE, sub"_s,
         [](const QImage& i) { return encodeWithLibpng(i, 1, Z_RLE, PNG_FILTER_SUB); }},
    };
    const std::pair<RowFilter, QString> filters[] = {
        {RowFilter::Up, u"up"_s}, {RowFilter::Sub, u"sub"_s}, {RowFilter::PerRow, u"per row"_s}};
    const auto isChosen = [](const PngSettings& settings) {
        return settings.deflater == kPngSettings.deflater &&
               settings.filter == kPngSettings.filter &&
               settings.storeIncompressible == kPngSettings.storeIncompressible &&
               (settings.deflater == Deflater::Screen || settings.level == kPngSettings.level);
    };
    const auto add = [&](const QString& name, const PngSettings& settings) {
        all.append({name + (isChosen(settings) ? u" (chosen)"_s : QString()),
                    [settings](const QImage& i) { return withProgram(i, settings); }});
    };
    // Plain libdeflate first, then as the program uses it: rows that do not shrink are stored.
    for (const bool store : {false, true}) {
        for (int level = store ? 1 : 0; level <= 3; ++level) {
            for (const auto& [filter, name] : filters) {
                add(u"libdeflate %1, %2%3"_s.arg(level).arg(name).arg(
                        store ? u", stored if incompressible"_s : QString()),
                    {level, filter, store, Deflater::Libdeflate});
            }
        }
    }
    for (const auto& [filter, name] : filters)
        add(u"screen deflate, %1, stored if incompressible"_s.arg(name),
            {0, filter, true, Deflater::Screen});
    return all;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // the charts are painted with fonts
    const int runs640 = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    const std::pair<QString, QImage (*)(QSize)> pictures[] = {
        {u"flat chart"_s, &chartPicture},
        {u"busy chart"_s, &busyChartPicture},
        {u"noise"_s, &noisePicture},
    };
    const QList<Candidate> all = candidates();
    std::printf("| picture | size | encoder | CPU ms (median) | bytes | time vs before | "
                "bytes vs before | decodes |\n|---|---|---|---|---|---|---|---|\n");
    for (const QSize size : {QSize(640, 400), QSize(1920, 1080)}) {
        const int runs = size.width() <= 640 ? runs640 : std::max(1, runs640 / 4);
        for (const auto& [pictureName, make] : pictures) {
            const QImage picture = make(size);
            QSet<QRgb> colours;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    colours.insert(picture.pixel(x, y));
            std::fprintf(stderr, "%s %dx%d: %lld colours\n", qUtf8Printable(pictureName),
                         size.width(), size.height(), static_cast<long long>(colours.size()));
            double beforeMs = 0;
            qsizetype beforeBytes = 0;
            for (const Candidate& candidate : all) {
                QByteArray png = candidate.encode(picture); // warm-up
                QList<double> ms;
                for (int i = 0; i < runs; ++i) {
                    const double start = threadCpuMs();
                    png = candidate.encode(picture);
                    ms.append(threadCpuMs() - start);
                }
                const double took = median(ms);
                if (beforeBytes == 0) {
                    beforeMs = took;
                    beforeBytes = png.size();
                }
                const bool decodes =
                    QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32) == picture;
                std::printf("| %s | %dx%d | %s | %.3f | %lld | %.2f | %.2f | %s |\n",
                            qUtf8Printable(pictureName), size.width(), size.height(),
                            qUtf8Printable(candidate.name), took,
                            static_cast<long long>(png.size()), took / beforeMs,
                            double(png.size()) / double(beforeBytes), decodes ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
