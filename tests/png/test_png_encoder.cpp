// PNG encoding: what comes out decodes to the same pixels, in the layout and with the settings
// the encoder promises; failures are told apart.
#include "capture_pictures.h"
#include "chart_picture.h"
#include "png/png_encoder.h"
#include "settings/config.h"
#include "support/test_home.h"

#include <QtEndian>
#include <QtTest>
#include <cstring>
#include <png.h>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

struct Chunk {
    QByteArray type;
    QByteArray data;
};

// The chunks of a PNG in file order; empty when the signature or a length is wrong.
QList<Chunk> chunksOf(const QByteArray& png) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!png.startsWith(signature))
        return {};
    QList<Chunk> chunks;
    qsizetype at = signature.size();
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (at + 12 + qsizetype(length) > png.size())
            return {};
        chunks.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + qsizetype(length);
    }
    return at == png.size() ? chunks : QList<Chunk>{};
}

QByteArray encoded(const QImage& image, PngSettings settings = kPngSettings) {
    const auto result = encodePng(image, settings);
    return std::holds_alternative<QByteArray>(result) ? std::get<QByteArray>(result) : QByteArray();
}

// The picture as libpng reads it (its simplified API), as 8-bit RGBA; null when it refuses it.
QImage decodedByLibpng(const QByteArray& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.constData(), size_t(png.size())))
        return {};
    image.format = PNG_FORMAT_RGBA;
    QImage decoded(int(image.width), int(image.height), QImage::Format_RGBA8888);
    if (!png_image_finish_read(&image, nullptr, decoded.bits(), decoded.bytesPerLine(), nullptr)) {
        png_image_free(&image);
        return {};
    }
    return decoded;
}

// The zlib stream of a PNG's IDAT chunks inflated: each row's filter byte and bytes.
QByteArray inflatedRows(const QByteArray& png, qsizetype size) {
    QByteArray stream;
    for (const Chunk& chunk : chunksOf(png))
        if (chunk.type == "IDAT")
            stream += chunk.data;
    QByteArray rows(size, Qt::Uninitialized);
    uLongf length = uLongf(rows.size());
    if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &length,
                   reinterpret_cast<const Bytef*>(stream.constData()),
                   uLong(stream.size())) != Z_OK ||
        qsizetype(length) != size)
        return {};
    return rows;
}

QImage withAlphaRamp(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7 & 0xff, y * 3 & 0xff, (x ^ y) & 0xff, (x + y) & 0xff));
    return image;
}

// source as RGB32 rows in memory of the picture's own that is not 4-byte aligned: the first row
// offset bytes into it, each row padding bytes longer than its pixels. A caller's memory (a
// frame mapped from elsewhere) need not be aligned for 32-bit pixels.
QImage misaligned(const QImage& source, int offset, int padding) {
    const QImage rgb32 = source.convertToFormat(QImage::Format_RGB32);
    const qsizetype pixelBytes = 4 * qsizetype(rgb32.width());
    const qsizetype stride = pixelBytes + padding;
    auto* memory = new uchar[size_t(offset + stride * rgb32.height())];
    uchar* first = memory + offset;
    for (int y = 0; y < rgb32.height(); ++y)
        std::memcpy(first + y * stride, rgb32.constScanLine(y), size_t(pixelBytes));
    return QImage(
        first, rgb32.width(), rgb32.height(), stride, QImage::Format_RGB32,
        [](void* owned) { delete[] static_cast<uchar*>(owned); }, memory);
}

} // namespace

Q_DECLARE_METATYPE(RowFilter)

class TestPngEncoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesToTheSamePixels_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<RowFilter>("filter");
        QTest::addColumn<bool>("storeIncompressible");

        const PngSettings chosen = kPngSettings;
        const auto row = [&](const char* name, const QImage& image, bool alpha,
                             PngSettings settings) {
            QTest::newRow(name) << image << alpha << settings.filter
                                << settings.storeIncompressible;
        };
        const QImage chart = pictures::unique(QSize(640, 400));
        row("screen grab", chart, false, chosen);
        row("one pixel", chart.copy(5, 5, 1, 1), false, chosen);
        // Screen rows go four pixels at a time while six are left, the rest one by one.
        for (const int width : {2, 5, 6, 7, 9, 10, 11})
            row(qPrintable(QStringLiteral("screen grab %1 wide").arg(width)),
                chart.copy(3, 3, width, 5), false, chosen);
        row("odd width, 24-bit rows",
            chart.copy(0, 0, 333, 7).convertToFormat(QImage::Format_RGB888), false, chosen);
        row("grayscale", chart.convertToFormat(QImage::Format_Grayscale8).copy(0, 0, 64, 64), false,
            chosen);
        row("straight alpha", withAlphaRamp(QSize(97, 61)), true, chosen);
        row("premultiplied alpha",
            withAlphaRamp(QSize(50, 30)).convertToFormat(QImage::Format_ARGB32_Premultiplied), true,
            chosen);
        row("16-bit per channel",
            withAlphaRamp(QSize(20, 10)).convertToFormat(QImage::Format_RGBA64), true, chosen);
        row("RGBX rows of a PipeWire stream",
            chart.copy(0, 0, 77, 33).convertToFormat(QImage::Format_RGBX8888), false, chosen);
        // RGB32 pixels are read in place, with every filter.
        const std::pair<RowFilter, const char*> filters[] = {
            {RowFilter::Up, "up"}, {RowFilter::Sub, "sub"}, {RowFilter::PerRow, "per row"}};
        for (const auto& [filter, name] : filters) {
            PngSettings settings = chosen;
            settings.filter = filter;
            const QImage part = chart.copy(0, 0, 37, 9);
            row(QByteArray("rows at an odd address, ") + name, misaligned(part, 1, 0), false,
                settings);
            row(QByteArray("rows of an odd stride, ") + name, misaligned(part, 0, 1), false,
                settings);
        }

        // The three pictures the encoder was chosen on, at both sizes, and every other choice.
        for (const QSize size : {QSize(640, 400), QSize(1920, 1080)}) {
            const QByteArray at = size.width() == 640 ? " 640x400" : " 1920x1080";
            row("flat chart" + at, chartPicture(size), false, chosen);
            row("busy chart" + at, busyChartPicture(size), false, chosen);
            row("noise" + at, noisePicture(size), false, chosen);
        }
        const QImage busy = busyChartPicture(QSize(640, 400));
        const QImage noise = noisePicture(QSize(640, 400));
        row("busy chart, sub", busy, false, {RowFilter::Sub, false});
        row("busy chart, sub, stored if incompressible", busy, false, {RowFilter::Sub, true});
        row("busy chart, per row", busy, false, {RowFilter::PerRow, false});
        row("alpha, per row", withAlphaRamp(QSize(97, 61)), true, {RowFilter::PerRow, false});
        row("noise, deflated, per row", noise, false, {RowFilter::PerRow, false});
        row("noise, deflated, up", noise, false, {RowFilter::Up, false});
        row("noise, stored, per row", noise, false, {RowFilter::PerRow, true});
    }

    // Qt and libpng both read back the source's pixels.
    void decodesToTheSamePixels() {
        QFETCH(QImage, image);
        QFETCH(bool, alpha);
        QFETCH(RowFilter, filter);
        QFETCH(bool, storeIncompressible);
        const QByteArray png = encoded(image, {filter, storeIncompressible});
        QVERIFY(!png.isEmpty());

        QImage decoded;
        QVERIFY(decoded.loadFromData(png, "PNG"));
        QCOMPARE(decoded.size(), image.size());
        QCOMPARE(decoded.hasAlphaChannel(), alpha);
        const QImage::Format common = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        // Copied into rows of Qt's own layout first: Qt's conversion from RGB32 misreads rows
        // whose stride is no multiple of 4.
        const QImage expected = image.copy().convertToFormat(common);
        QCOMPARE(decoded.convertToFormat(common), expected);

        const QImage byLibpng = decodedByLibpng(png);
        QVERIFY(!byLibpng.isNull());
        QCOMPARE(byLibpng.convertToFormat(QImage::Format_ARGB32),
                 expected.convertToFormat(QImage::Format_ARGB32));
    }

    // IHDR: width, height, bit depth 8, colour type 2 (RGB) or 6 (RGBA); a single image ends in
    // IEND.
    void headerDescribesTheImage_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("colourType");
        QTest::newRow("opaque") << pictures::unique(QSize(300, 20)) << 2;
        QTest::newRow("alpha") << withAlphaRamp(QSize(31, 300)) << 6;
    }

    void headerDescribesTheImage() {
        QFETCH(QImage, image);
        QFETCH(int, colourType);
        const QList<Chunk> chunks = chunksOf(encoded(image));
        QVERIFY(chunks.size() >= 3);
        QCOMPARE(chunks.first().type, "IHDR");
        const QByteArray header = chunks.first().data;
        QCOMPARE(qFromBigEndian<quint32>(header.constData()), quint32(image.width()));
        QCOMPARE(qFromBigEndian<quint32>(header.constData() + 4), quint32(image.height()));
        QCOMPARE(int(header[8]), 8);
        QCOMPARE(int(header[9]), colourType);
        QCOMPARE(int(header[12]), 0); // not interlaced
        QCOMPARE(chunks.last().type, "IEND");
    }

    // The filter byte in front of each row: "up" on every row but the first (which has no row
    // above it), "sub" everywhere, or per row whichever leaves smaller bytes.
    void rowsCarryTheChosenFilter_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<RowFilter>("filter");
        QTest::addColumn<QByteArray>("filters"); // one per row

        const QImage image = pictures::unique(QSize(200, 4));
        QTest::newRow("up") << image << RowFilter::Up << QByteArray("\0\2\2\2", 4);
        QTest::newRow("sub") << image << RowFilter::Sub << QByteArray("\1\1\1\1", 4);
        // Rows 1 and 2 repeat the row above; row 3 is a horizontal ramp unlike row 2.
        QImage mixed = pictures::solid(QSize(200, 4), Qt::darkGray);
        for (int x = 0; x < 200; ++x) {
            mixed.setPixel(x, 0, qRgb(x, 255 - x, x / 2));
            mixed.setPixel(x, 1, qRgb(x, 255 - x, x / 2));
            mixed.setPixel(x, 2, qRgb(x, 255 - x, x / 2));
            mixed.setPixel(x, 3, qRgb(200 - x, x, 30));
        }
        QTest::newRow("per row") << mixed << RowFilter::PerRow << QByteArray("\1\2\2\1", 4);
    }

    void rowsCarryTheChosenFilter() {
        QFETCH(QImage, image);
        QFETCH(RowFilter, filter);
        QFETCH(QByteArray, filters);
        const qsizetype rowBytes = 1 + image.width() * 3;
        const QByteArray rows =
            inflatedRows(encoded(image, {filter, false}), rowBytes * image.height());
        QVERIFY(!rows.isEmpty());
        QByteArray seen;
        for (int y = 0; y < image.height(); ++y)
            seen += rows[y * rowBytes];
        QCOMPARE(seen, filters);
    }

    // Rows that deflate cannot shrink go into stored blocks (block type 0 in the first block's
    // header bits); a chart is deflated.
    void incompressibleRowsAreStored_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("blockType");
        QTest::newRow("noise") << noisePicture(QSize(640, 400)) << 0;
        QTest::newRow("chart") << chartPicture(QSize(640, 400)) << 1; // fixed or dynamic codes
    }

    void incompressibleRowsAreStored() {
        QFETCH(QImage, image);
        QFETCH(int, blockType);
        QByteArray stream;
        for (const Chunk& chunk : chunksOf(encoded(image)))
            if (chunk.type == "IDAT")
                stream += chunk.data;
        QVERIFY(stream.size() > 3);
        const int type = (quint8(stream[2]) >> 1) & 3;
        QCOMPARE(type == 0 ? 0 : 1, blockType);
    }

    void nullImageCannotBeConverted() {
        const auto result = encodePng(QImage());
        QVERIFY(std::holds_alternative<EncodeFailure>(result));
        QCOMPARE(std::get<EncodeFailure>(result), EncodeFailure::Conversion);
    }

    // Decoders refuse rows wider than a million pixels by default: such a picture is an encoding
    // failure, and the encoder is fine afterwards.
    void tooWideForDecodersIsAnEncodingFailure() {
        const QImage wide = pictures::solid(QSize(1'000'001, 1), Qt::darkGray);
        QVERIFY(!wide.isNull());
        const auto result = encodePng(wide);
        QVERIFY(std::holds_alternative<EncodeFailure>(result));
        QCOMPARE(std::get<EncodeFailure>(result), EncodeFailure::Encoding);

        // The encoder is fine afterwards.
        QVERIFY(!encoded(pictures::unique(QSize(4, 4))).isEmpty());
    }
};

SOVRA_TEST_MAIN(QGuiApplication, TestPngEncoder)
#include "test_png_encoder.moc"
