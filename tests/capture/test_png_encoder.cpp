// PNG encoding: what comes out decodes to the same pixels, in the layout and with the settings
// the encoder promises; failures are told apart.
#include "capture/png_encoder.h"
#include "capture_pictures.h"
#include "settings/config.h"
#include "support/test_home.h"

#include <QtEndian>
#include <QtTest>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

// Encodes small pictures with encodePng and inspects the bytes it returns in two ways: through
// Qt's own PNG reader for the pixels, and through a small chunk parser plus zlib for the layout
// and compression settings. The pixel, header and deflate tests reach the encoder through a helper
// that turns a failure into empty bytes, so they check for emptiness before reading further. The
// failure tests call encodePng directly, because they need the EncodeFailure value that the helper
// drops.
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
    // Twelve bytes is the smallest chunk: a 4-byte length, a 4-byte type, no data and a 4-byte
    // CRC, as in IEND. The CRC is stepped over, not checked.
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (at + 12 + qsizetype(length) > png.size())
            return {};
        chunks.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + qsizetype(length);
    }
    // Leftover bytes too few to form a chunk make the whole result empty, so a truncated or padded
    // file never passes as a shorter valid one.
    return at == png.size() ? chunks : QList<Chunk>{};
}

QByteArray encoded(const QImage& image) {
    const auto result = encodePng(image);
    return std::holds_alternative<QByteArray>(result) ? std::get<QByteArray>(result) : QByteArray();
}

// Alpha is x + y modulo 256, so the top left pixel is fully transparent and neighbours differ. At
// 31 by 300 the largest sum, 30 + 299 = 329, wraps to 73.
QImage withAlphaRamp(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba(x * 7 & 0xff, y * 3 & 0xff, (x ^ y) & 0xff, (x + y) & 0xff));
    return image;
}

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The class is
// declared in a .cpp file, so its moc output has to be included at the end.
class TestPngEncoder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesToTheSamePixels_data() {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<bool>("alpha");

        const QImage chart = pictures::unique(QSize(640, 400));
        QTest::newRow("screen grab") << chart << false;
        QTest::newRow("one pixel") << chart.copy(5, 5, 1, 1) << false;
        // A row holds 333 * 3 = 999 bytes, which QImage pads to 1000. An encoder that took rows as
        // tightly packed would shift each following row by a byte.
        QTest::newRow("odd width, 24-bit rows")
            << chart.copy(0, 0, 333, 7).convertToFormat(QImage::Format_RGB888) << false;
        QTest::newRow("grayscale")
            << chart.convertToFormat(QImage::Format_Grayscale8).copy(0, 0, 64, 64) << false;
        QTest::newRow("straight alpha") << withAlphaRamp(QSize(97, 61)) << true;
        QTest::newRow("premultiplied alpha")
            << withAlphaRamp(QSize(50, 30)).convertToFormat(QImage::Format_ARGB32_Premultiplied)
            << true;
        QTest::newRow("16-bit per channel")
            << withAlphaRamp(QSize(20, 10)).convertToFormat(QImage::Format_RGBA64) << true;
    }

    void decodesToTheSamePixels() {
        QFETCH(QImage, image);
        QFETCH(bool, alpha);
        const QByteArray png = encoded(image);
        QVERIFY(!png.isEmpty());

        QImage decoded;
        QVERIFY(decoded.loadFromData(png, "PNG"));
        QCOMPARE(decoded.size(), image.size());
        QCOMPARE(decoded.hasAlphaChannel(), alpha);
        // QImage's equality is false for differing formats, so both sides are brought to one.
        // RGB32 is enough for opaque pictures, whose alpha is checked above.
        const QImage::Format common = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        QCOMPARE(decoded.convertToFormat(common), image.convertToFormat(common));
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
        // IHDR, at least one IDAT and IEND. This also stops the test before first() when encoding
        // or parsing gave an empty list.
        QVERIFY(chunks.size() >= 3);
        QCOMPARE(chunks.first().type, "IHDR");
        const QByteArray header = chunks.first().data;
        // PNG integers are big-endian: a width of 300 is stored as 00 00 01 2C.
        QCOMPARE(qFromBigEndian<quint32>(header.constData()), quint32(image.width()));
        QCOMPARE(qFromBigEndian<quint32>(header.constData() + 4), quint32(image.height()));
        QCOMPARE(int(header[8]), 8);
        QCOMPARE(int(header[9]), colourType);
        QCOMPARE(int(header[12]), 0); // not interlaced
        QCOMPARE(chunks.last().type, "IEND");
    }

    // Fastest deflate (the zlib header's level field says 0) and the up filter on every row but the
    // first, which has no row above it.
    void usesFastestDeflateAndTheUpFilter() {
        const QImage image = pictures::unique(QSize(200, 50));
        QByteArray stream;
        for (const Chunk& chunk : chunksOf(encoded(image)))
            if (chunk.type == "IDAT")
                stream += chunk.data;
        QVERIFY(stream.size() > 2);
        // The level is the top two bits of the second zlib byte: 0x01 gives 0, while 0x9C, the
        // usual default, gives 2. The unsigned cast keeps a high bit from becoming a sign.
        QCOMPARE((quint8(stream[1]) >> 6), 0);

        // Each row is one filter byte and three bytes a pixel: 1 + 200 * 3 = 601, so 50 rows
        // inflate to 30050 bytes.
        const qsizetype rowBytes = 1 + image.width() * 3;
        QByteArray rows(rowBytes * image.height(), Qt::Uninitialized);
        uLongf length = uLongf(rows.size());
        QCOMPARE(uncompress(reinterpret_cast<Bytef*>(rows.data()), &length,
                            reinterpret_cast<const Bytef*>(stream.constData()),
                            uLong(stream.size())),
                 Z_OK);
        // uncompress fails when the buffer is too small but accepts a shorter stream, so the
        // length is compared as well.
        QCOMPARE(qsizetype(length), rows.size());
        for (int y = 1; y < image.height(); ++y)
            QCOMPARE(int(rows[y * rowBytes]), 2);
    }

    void nullImageCannotBeConverted() {
        const auto result = encodePng(QImage());
        QVERIFY(std::holds_alternative<EncodeFailure>(result));
        QCOMPARE(std::get<EncodeFailure>(result), EncodeFailure::Conversion);
    }

    // libpng refuses rows wider than a million pixels: its error must come back as a failure,
    // not end the program.
    void libpngErrorIsAnEncodingFailure() {
        const QImage wide = pictures::solid(QSize(1'000'001, 1), Qt::darkGray);
        // Without this, a failed allocation would hand encodePng a null image and test the
        // Conversion path instead.
        QVERIFY(!wide.isNull());
        const auto result = encodePng(wide);
        QVERIFY(std::holds_alternative<EncodeFailure>(result));
        QCOMPARE(std::get<EncodeFailure>(result), EncodeFailure::Encoding);

        // The encoder is fine afterwards.
        QVERIFY(!encoded(pictures::unique(QSize(4, 4))).isEmpty());
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestPngEncoder)
#include "test_png_encoder.moc"
