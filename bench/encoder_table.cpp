/*
 * Builds the lists of encoders and pictures that benchmark tables go through, and times one
 * encoder on one picture. Both libpng and encodePng are wrapped as the same kind of function,
 * image in and bytes out, so timeEncode need not know which it runs. An encoding error becomes an
 * empty array here, and its reason is dropped.
 */
#include "encoder_table.h"

#include "bench_clock.h"
#include "bench_stats.h"
#include "chart_picture.h"
#include "libpng_encoder.h"
#include "png/png_encoder.h"

#include <png.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

QByteArray encodeWithProgram(const QImage& image, PngSettings settings) {
    auto encoded = encodePng(image, settings);
    return std::holds_alternative<QByteArray>(encoded) ? std::get<QByteArray>(encoded)
                                                       : QByteArray();
}

Encoder libpngBefore() {
    return {u"libpng zlib 1, up (before)"_s, [](const QImage& i) {
                return encodeWithLibpng(i, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP);
            }};
}

Encoder programEncoder() {
    return {u"encodePng"_s, [](const QImage& i) { return encodeWithProgram(i, kPngSettings); }};
}

QList<Encoder> encoderCandidates() {
    QList<Encoder> all{
        libpngBefore(),
        {u"libpng zlib 1 Z_RLE, up"_s,
         [](const QImage& i) { return encodeWithLibpng(i, 1, Z_RLE, PNG_FILTER_UP); }},
        {u"libpng zlib 1 Z_RLE, sub"_s,
         [](const QImage& i) { return encodeWithLibpng(i, 1, Z_RLE, PNG_FILTER_SUB); }},
    };
    const std::pair<RowFilter, QString> filters[] = {
        {RowFilter::Up, u"up"_s}, {RowFilter::Sub, u"sub"_s}, {RowFilter::PerRow, u"per row"_s}};
    const auto add = [&](const QString& name, const PngSettings& settings) {
        // Compared with kPngSettings itself, so the mark moves by itself when the defaults change.
        const bool chosen = settings.filter == kPngSettings.filter &&
                            settings.storeIncompressible == kPngSettings.storeIncompressible;
        // settings is captured by value: the reference ends with this call, while the lambda lives
        // on in the returned list.
        all.append({name + (chosen ? u" (chosen)"_s : QString()),
                    [settings](const QImage& i) { return encodeWithProgram(i, settings); }});
    };
    // Plain first, then as the program uses it: rows that do not shrink are stored.
    for (const bool store : {false, true}) {
        // Three filters, gone through twice, add six entries to the three libpng ones: nine in
        // all.
        for (const auto& [filter, name] : filters)
            add(u"screen deflate, %1%2"_s.arg(name,
                                              store ? u", stored if incompressible"_s : QString()),
                {filter, store});
    }
    return all;
}

QList<Picture> encoderPictures() {
    return {
        {u"flat chart"_s, &chartPicture},
        {u"busy chart"_s, &busyChartPicture},
        {u"noise"_s, &noisePicture},
    };
}

EncodeTiming timeEncode(const Encode& encode, const QImage& picture, int runs) {
    EncodeTiming timing{0, encode(picture)}; // warm-up
    QList<double> ms;
    ms.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        // Assigning also lets go of the previous run's bytes, inside the timed span. With runs at
        // 0 the warm-up's output stays in png.
        timing.png = encode(picture);
        ms.append(threadCpuMs() - start);
    }
    timing.cpuMs = median(std::move(ms));
    return timing;
}
