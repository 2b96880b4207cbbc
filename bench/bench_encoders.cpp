// The PNG encoder's choices side by side: the flat chart, a busy chart and pure noise, at 640x400
// and 1920x1080, each through libpng/zlib (level 1 with the "up" filter, as frames were encoded
// before; zlib's run-length strategy with "up" and "sub") and through the program's encoder with
// each row filter, with and without storing rows that do not shrink. Prints the median CPU time of
// one encode on this thread and the bytes, both also as a ratio to libpng level 1 "up", as a
// Markdown table. Then the deflate step alone, on the "up"-filtered rows of the same pictures: the
// screen deflate against general deflates (zlib level 1, libdeflate levels 1 to 3), as a second
// table with ratios to zlib level 1. Every output is checked to decode to its source. A measuring
// tool: it judges nothing.
#include "bench_clock.h"
#include "bench_stats.h"
#include "encoder_table.h"
#include "png/screen_deflate.h"

#include <QGuiApplication>
#include <QList>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <libdeflate.h>
#include <memory>
#include <vector>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

// The filtered rows inside a PNG: its IDAT chunks inflated; empty when they are not size bytes.
std::vector<uchar> filteredRows(const QByteArray& png, std::size_t size) {
    QByteArray stream;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = qsizetype(qFromBigEndian<quint32>(png.constData() + at));
        if (png.mid(at + 4, 4) == "IDAT")
            stream += png.mid(at + 8, length);
        at += 12 + length;
    }
    std::vector<uchar> rows(size);
    uLongf length = uLongf(size);
    if (uncompress(rows.data(), &length, reinterpret_cast<const Bytef*>(stream.constData()),
                   uLong(stream.size())) != Z_OK ||
        length != size)
        return {};
    return rows;
}

// Whether stream is a zlib stream of exactly data.
bool inflatesTo(const std::vector<uchar>& stream, const std::vector<uchar>& data) {
    std::vector<uchar> back(data.size() + 1);
    uLongf length = uLongf(back.size());
    return uncompress(back.data(), &length, stream.data(), uLong(stream.size())) == Z_OK &&
           length == data.size() && std::equal(data.begin(), data.end(), back.begin());
}

struct LibdeflateFree {
    void operator()(libdeflate_compressor* compressor) const {
        libdeflate_free_compressor(compressor);
    }
};

// A deflate of rows into out (room for bound's bytes); returns the stream's length.
struct Deflate {
    QString name;
    std::function<std::size_t(std::size_t size)> bound;
    std::function<std::size_t(const std::vector<uchar>& rows, uchar* out, std::size_t room)> run;
};

QList<Deflate> deflates() {
    QList<Deflate> all{
        {u"zlib 1"_s, [](std::size_t size) { return std::size_t(compressBound(uLong(size))); },
         [](const std::vector<uchar>& rows, uchar* out, std::size_t room) {
             uLongf length = uLongf(room);
             return compress2(out, &length, rows.data(), uLong(rows.size()), 1) == Z_OK
                        ? std::size_t(length)
                        : 0;
         }},
    };
    for (int level = 1; level <= 3; ++level) {
        // Set up once, outside the timing, as a program keeping one would.
        std::shared_ptr<libdeflate_compressor> compressor(libdeflate_alloc_compressor(level),
                                                          LibdeflateFree());
        all.append({u"libdeflate %1"_s.arg(level),
                    [compressor](std::size_t size) {
                        return libdeflate_zlib_compress_bound(compressor.get(), size);
                    },
                    [compressor](const std::vector<uchar>& rows, uchar* out, std::size_t room) {
                        return libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(),
                                                        out, room);
                    }});
    }
    all.append({u"screen deflate (chosen)"_s, &screen_deflate::bound,
                [](const std::vector<uchar>& rows, uchar* out, std::size_t) {
                    return screen_deflate::compress(rows.data(), rows.size(), 3, out);
                }});
    return all;
}

// The median CPU time of runs calls of work, after one to warm up.
double medianMs(int runs, const std::function<void()>& work) {
    work();
    QList<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double start = threadCpuMs();
        work();
        ms.append(threadCpuMs() - start);
    }
    return median(std::move(ms));
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv); // the charts are painted with fonts
    const int runs640 = argc > 1 ? std::max(1, atoi(argv[1])) : 40;
    const QList<QSize> sizes{QSize(640, 400), QSize(1920, 1080)};
    const auto runsAt = [&](QSize size) {
        return size.width() <= 640 ? runs640 : std::max(1, runs640 / 4);
    };

    const QList<Encoder> all = encoderCandidates();
    std::printf("| picture | size | encoder | CPU ms (median) | bytes | time vs before | "
                "bytes vs before | decodes |\n|---|---|---|---|---|---|---|---|\n");
    for (const QSize size : sizes) {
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
                const EncodeTiming timing = timeEncode(candidate.encode, picture, runsAt(size));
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

    // The same rows for every deflate: what the program's "up" filter makes of the picture.
    const QList<Deflate> deflaters = deflates();
    std::printf(
        "\n| picture | size | deflate of the up-filtered rows | CPU ms (median) | bytes | "
        "time vs zlib 1 | bytes vs zlib 1 | inflates |\n|---|---|---|---|---|---|---|---|\n");
    for (const QSize size : sizes) {
        for (const auto& [pictureName, make] : encoderPictures()) {
            const QImage picture = make(size);
            const std::vector<uchar> rows = filteredRows(
                encodeWithProgram(picture, {RowFilter::Up, false}),
                (std::size_t(picture.width()) * 3 + 1) * std::size_t(picture.height()));
            if (rows.empty()) {
                std::fprintf(stderr, "%s: no filtered rows in the PNG\n",
                             qUtf8Printable(pictureName));
                return 1;
            }
            double zlibMs = 0;
            std::size_t zlibBytes = 0;
            for (const Deflate& deflate : deflaters) {
                std::vector<uchar> stream(deflate.bound(rows.size()));
                std::size_t length = 0;
                const double took = medianMs(runsAt(size), [&] {
                    length = deflate.run(rows, stream.data(), stream.size());
                });
                stream.resize(length);
                if (zlibBytes == 0) {
                    zlibMs = took;
                    zlibBytes = length;
                }
                std::printf("| %s | %dx%d | %s | %.3f | %zu | %.2f | %.2f | %s |\n",
                            qUtf8Printable(pictureName), size.width(), size.height(),
                            qUtf8Printable(deflate.name), took, length, took / zlibMs,
                            double(length) / double(zlibBytes),
                            inflatesTo(stream, rows) ? "yes" : "NO");
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
