// The PNG encoder's choices side by side: the flat chart, a busy chart and pure noise, at 640x400
// and 1920x1080, each through libpng/zlib (level 1 with the "up" filter, as frames were encoded
// before; zlib's run-length strategy with "up" and "sub") and through the program's libdeflate
// encoder at levels 1 to 3 with each row filter, and through its screen deflate. Prints the median
// CPU time of one encode on this thread and the bytes, both also as a ratio to libpng level 1 "up",
// as a Markdown table. Every output is checked to decode to the source's pixels. A measuring tool:
// it judges nothing.
#include "encoder_table.h"

#include <QGuiApplication>
#include <QList>
#include <QSet>
#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // the charts are painted with fonts
    const int runs640 = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    const QList<Encoder> all = encoderCandidates();
    std::printf("| picture | size | encoder | CPU ms (median) | bytes | time vs before | "
                "bytes vs before | decodes |\n|---|---|---|---|---|---|---|---|\n");
    for (const QSize size : {QSize(640, 400), QSize(1920, 1080)}) {
        const int runs = size.width() <= 640 ? runs640 : std::max(1, runs640 / 4);
        for (const auto& [pictureName, make] : encoderPictures()) {
            const QImage picture = make(size);
            QSet<QRgb> colours;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    colours.insert(picture.pixel(x, y));
            std::fprintf(stderr, "%s %dx%d: %lld colours\n", qUtf8Printable(pictureName),
                         size.width(), size.height(), static_cast<long long>(colours.size()));
            double beforeMs = 0;
            qsizetype beforeBytes = 0;
            for (const Encoder& candidate : all) {
                const EncodeTiming timing = timeEncode(candidate.encode, picture, runs);
                if (beforeBytes == 0) {
                    beforeMs = timing.cpuMs;
                    beforeBytes = timing.png.size();
                }
                const bool decodes =
                    QImage::fromData(timing.png, "PNG").convertToFormat(QImage::Format_RGB32) ==
                    picture;
                std::printf("| %s | %dx%d | %s | %.3f | %lld | %.2f | %.2f | %s |\n",
                            qUtf8Printable(pictureName), size.width(), size.height(),
                            qUtf8Printable(candidate.name), timing.cpuMs,
                            static_cast<long long>(timing.png.size()), timing.cpuMs / beforeMs,
                            double(timing.png.size()) / double(beforeBytes),
                            decodes ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
