/*
 * Times encodePng and the libpng yardstick on two pictures and keeps the results as ratios, ours
 * over libpng's, so that a value below 1 means encodePng needed less.
 */
#include "encoder_vs_libpng.h"

#include "bench_stats.h"
#include "chart_picture.h"
#include "encoder_table.h"

#include <algorithm>

using namespace Qt::StringLiterals;

EncoderFigures measureEncoders(int runs) {
    EncoderFigures figures;
    const std::pair<QString, QImage> pictures[] = {
        {u"busy chart"_s, busyChartPicture(QSize(640, 400))},
        {u"noise"_s, noisePicture(QSize(1920, 1080))},
    };
    const Encoder program = programEncoder();
    const Encoder before = libpngBefore();
    for (const auto& [name, picture] : pictures) {
        // The width tells the two pictures apart. The large one gets fewer runs: 100 become 20,
        // and 20 become 5 rather than 4.
        const int n = picture.width() <= 640 ? runs : std::max(5, runs / 5);
        const EncodeTiming ours = timeEncode(program.encode, picture, n);
        const EncodeTiming libpng = timeEncode(before.encode, picture, n);
        print(u"%1 %2: encodePng %3 ms CPU, %4 bytes; libpng level 1 up %5 ms CPU, %6 bytes"_s
                  .arg(sizeText(picture.size()), name, number(ours.cpuMs))
                  .arg(ours.png.size())
                  .arg(number(libpng.cpuMs))
                  .arg(libpng.png.size()));
        // Only the busy chart gets a size ratio; for noise the byte counts are just printed.
        if (picture.width() <= 640) {
            figures.busyVsLibpng640 = ours.cpuMs / libpng.cpuMs;
            figures.busySizeVsLibpng640 = double(ours.png.size()) / double(libpng.png.size());
        } else {
            figures.noiseVsLibpng1080 = ours.cpuMs / libpng.cpuMs;
        }
    }
    return figures;
}
