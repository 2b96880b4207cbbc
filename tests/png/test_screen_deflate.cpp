// The screen deflate writer: whatever it is given, zlib inflates its stream back to exactly those
// bytes, within the room it asks for; runs and repeats come out smaller than they went in. And the
// Huffman code lengths under it: within deflate's limits and filling the code space exactly.
#include "png/huffman_lengths.h"
#include "png/screen_deflate.h"

#include <QRandomGenerator>
#include <QtTest>
#include <zlib.h>

namespace {

// The stream the writer makes of data (compressed, or stored alone); empty when it overran the
// room it asks for.
QByteArray written(const QByteArray& data, int bytesPerPixel, bool storedAlone = false) {
    const std::size_t room = screen_deflate::bound(std::size_t(data.size()));
    // One guard byte past the room: the writer must not touch it.
    QByteArray out(qsizetype(room) + 1, '\x5a');
    const auto* in = reinterpret_cast<const uchar*>(data.constData());
    auto* stream = reinterpret_cast<uchar*>(out.data());
    const std::size_t size = storedAlone
                                 ? screen_deflate::store(in, std::size_t(data.size()), stream)
                                 : screen_deflate::compress(in, std::size_t(data.size()),
                                                            std::size_t(bytesPerPixel), stream);
    if (size > room || out.back() != '\x5a')
        return {};
    out.truncate(qsizetype(size));
    return out;
}

// zlib's reading of stream; null when zlib refuses it or it does not end where the data does.
QByteArray inflated(const QByteArray& stream, qsizetype expected) {
    QByteArray out(expected + 1, Qt::Uninitialized); // room for one byte too many
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int result = inflate(&z, Z_FINISH);
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    const qsizetype produced = qsizetype(z.total_out);
    inflateEnd(&z);
    if (!whole)
        return {};
    out.truncate(produced);
    return out;
}

QByteArray randomBytes(qsizetype n, quint32 seed) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Bytes whose values are rarer the higher they are, each kind half as likely as the one before:
// long codes for the rare ones.
QByteArray skewedBytes(qsizetype n, quint32 seed) {
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes) {
        const quint32 draw = random.generate() | 1u << 31;
        byte = char(__builtin_ctz(draw) * 7 + int(random.bounded(3)));
    }
    return bytes;
}

// Filtered rows of a screen: mostly zeros, a few edges.
QByteArray screenLikeRows(int width, int height) {
    const qsizetype rowBytes = 1 + qsizetype(width) * 3;
    QByteArray rows(rowBytes * height, '\0');
    for (int y = 0; y < height; ++y) {
        rows[y * rowBytes] = y ? 2 : 0;
        if (y % 17 == 0)
            for (int x = 0; x < width * 3; ++x)
                rows[y * rowBytes + 1 + x] = char(x % 3 == 1 ? 40 : 0);
        rows[y * rowBytes + 1 + (y * 7) % (width * 3)] = char(y);
    }
    return rows;
}

QList<quint32> fibonacci(int n) {
    QList<quint32> numbers{1, 1};
    while (numbers.size() < n)
        numbers.append(numbers[numbers.size() - 1] + numbers[numbers.size() - 2]);
    return numbers.mid(0, n);
}

} // namespace

class TestScreenDeflate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void inflatesToTheSameBytes_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("bytesPerPixel");

        QTest::newRow("nothing") << QByteArray() << 3;
        QTest::newRow("one byte") << QByteArray("x") << 3;
        QTest::newRow("three bytes, shorter than a match") << QByteArray("abc") << 3;
        QTest::newRow("a run of one byte past the longest match") << QByteArray(1000, '\0') << 3;
        QTest::newRow("a pixel repeated, 4 bytes each")
            << QByteArray("\1\2\3\4").repeated(500) << 4;
        QTest::newRow("a pixel repeated, told 1 byte per pixel")
            << QByteArray("\1\2\3").repeated(500) << 1;
        QTest::newRow("told 0 bytes per pixel") << QByteArray("abcdefgh").repeated(40) << 0;
        QTest::newRow("told 9 bytes per pixel") << QByteArray("abcdefgh").repeated(40) << 9;

        // A repeat at the far edge of deflate's 32 KiB window, and one just past it.
        const QByteArray phrase = randomBytes(300, 1);
        QTest::newRow("repeat at 32768") << phrase + randomBytes(32768 - 300, 2) + phrase << 3;
        QTest::newRow("repeat at 32769") << phrase + randomBytes(32769 - 300, 3) + phrase << 3;

        // Stored blocks: one piece, several pieces of 65535 bytes, a block of more tokens than
        // one block holds.
        QTest::newRow("random, 1 KiB") << randomBytes(1024, 4) << 3;
        QTest::newRow("random, 200 KiB") << randomBytes(200 * 1024, 5) << 3;
        QTest::newRow("random then a run")
            << randomBytes(70000, 6) + QByteArray(70000, '\7') + randomBytes(10, 7) << 3;
        QTest::newRow("skewed bytes") << skewedBytes(300000, 8) << 3;
        QTest::newRow("screen rows 640x400") << screenLikeRows(640, 400) << 3;
        QTest::newRow("screen rows 1920x1080, 4 bytes per pixel")
            << screenLikeRows(1920, 1080) << 4;
    }

    // Compressed, and stored alone as the encoder does with rows that do not shrink.
    void inflatesToTheSameBytes() {
        QFETCH(QByteArray, data);
        QFETCH(int, bytesPerPixel);
        for (const bool storedAlone : {false, true}) {
            const QByteArray stream = written(data, bytesPerPixel, storedAlone);
            QVERIFY2(!stream.isEmpty(), "the stream overran the room it asked for");
            QCOMPARE(quint8(stream[0]), quint8(0x78));
            QCOMPARE(((quint8(stream[0]) << 8) | quint8(stream[1])) % 31, 0);
            const QByteArray back = inflated(stream, data.size());
            QVERIFY2(!back.isNull() || data.isEmpty(), "zlib refused the stream");
            QCOMPARE(back.size(), data.size());
            QVERIFY(back == data);
        }
    }

    // What a screen is made of shrinks, what cannot shrink grows by no more than stored blocks'
    // headers.
    void sizeFollowsTheContent_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<double>("atMost"); // of the input's size
        QTest::newRow("screen rows") << screenLikeRows(640, 400) << 0.05;
        QTest::newRow("a run") << QByteArray(100000, '\0') << 0.01;
        QTest::newRow("random") << randomBytes(100000, 9) << 1.001;
    }

    void sizeFollowsTheContent() {
        QFETCH(QByteArray, data);
        QFETCH(double, atMost);
        const QByteArray stream = written(data, 3);
        QVERIFY(!stream.isEmpty());
        QVERIFY2(
            double(stream.size()) <= atMost * double(data.size()) + 16,
            qPrintable(QStringLiteral("%1 bytes from %2").arg(stream.size()).arg(data.size())));
    }

    void codeLengthsFitDeflate_data() {
        QTest::addColumn<QList<quint32>>("frequencies");
        QTest::addColumn<int>("maxBits");
        QTest::addColumn<QList<int>>("expected"); // empty: only the general properties

        QTest::newRow("none used") << QList<quint32>{0, 0, 0} << 15 << QList<int>{0, 0, 0};
        QTest::newRow("one used") << QList<quint32>{0, 7, 0} << 15 << QList<int>{0, 1, 0};
        QTest::newRow("two used") << QList<quint32>{5, 0, 9} << 15 << QList<int>{1, 0, 1};
        QTest::newRow("textbook") << QList<quint32>{1, 1, 2, 4} << 15 << QList<int>{3, 3, 2, 1};
        // Unlimited, these would take codes of 29 and 18 bits.
        QTest::newRow("Fibonacci, 30 symbols, 15 bits") << fibonacci(30) << 15 << QList<int>{};
        QTest::newRow("Fibonacci, 19 symbols, 7 bits") << fibonacci(19) << 7 << QList<int>{};
        QTest::newRow("286 alike") << QList<quint32>(286, 1) << 15 << QList<int>{};
        QList<quint32> sparse(286, 0);
        for (int i = 0; i < 286; i += 37)
            sparse[i] = quint32(1) << (i / 37 * 4);
        QTest::newRow("far apart, few used") << sparse << 15 << QList<int>{};
    }

    void codeLengthsFitDeflate() {
        QFETCH(QList<quint32>, frequencies);
        QFETCH(int, maxBits);
        QFETCH(QList<int>, expected);
        QList<uchar> lengths(frequencies.size());
        huffman::codeLengths(frequencies.constData(), int(frequencies.size()), maxBits,
                             lengths.data());

        int used = 0;
        quint64 space = 0; // in units of the longest code's share
        for (qsizetype i = 0; i < frequencies.size(); ++i) {
            QCOMPARE(lengths[i] == 0, frequencies[i] == 0);
            QVERIFY(lengths[i] <= maxBits);
            if (lengths[i]) {
                ++used;
                space += quint64(1) << (maxBits - lengths[i]);
            }
            for (qsizetype j = 0; j < frequencies.size(); ++j)
                if (frequencies[i] && frequencies[j] > frequencies[i])
                    QVERIFY(lengths[j] <= lengths[i]); // the commoner never takes the longer code
        }
        if (used >= 2)
            QCOMPARE(space, quint64(1) << maxBits);
        if (!expected.isEmpty()) {
            QList<int> got;
            for (const uchar length : lengths)
                got.append(length);
            QCOMPARE(got, expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestScreenDeflate)
#include "test_screen_deflate.moc"
