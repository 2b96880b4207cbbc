// The screen deflate writer: whatever it is given, zlib inflates its stream back to exactly those
// bytes, within the room it asks for; runs and repeats come out smaller than they went in. And the
// Huffman code lengths under it: within deflate's limits and filling the code space exactly.
#include "png/huffman_lengths.h"
#include "png/screen_deflate.h"

#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>
#include <stdexcept>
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

// The kinds of the stream's deflate blocks in order, as zlib finds them: 's' stored, 'f' fixed
// codes, 'd' codes of its own, 'l' codes of its own without length codes (literals alone). Null
// when zlib refuses the stream.
QByteArray blocksOf(const QByteArray& stream, qsizetype size) {
    QByteArray out(size + 1, Qt::Uninitialized);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return {};
    const auto* in = reinterpret_cast<const uchar*>(stream.constData());
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const auto bitsAt = [&](qsizetype at, int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++at)
            value |= ((in[at / 8] >> (at % 8)) & 1u) << i;
        return value;
    };
    QByteArray kinds;
    int result = Z_OK;
    // Z_BLOCK stops before each block's header (data_type 128; 64 once the last block is read)
    // with the bits of the last byte taken that are still unread in data_type's low three.
    while ((result = inflate(&z, Z_BLOCK)) == Z_OK) {
        if (!(z.data_type & 128) || (z.data_type & 64))
            continue;
        const qsizetype header = (z.next_in - in) * 8 - (z.data_type & 7);
        const unsigned type = bitsAt(header + 1, 2);
        if (type == 2) // HLIT, after the three header bits: length codes past 257 symbols
            kinds += bitsAt(header + 3, 5) > 0 ? 'd' : 'l';
        else
            kinds += type == 0 ? 's' : 'f';
    }
    inflateEnd(&z);
    return result == Z_STREAM_END ? kinds : QByteArray();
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

// The counts 0, 1, ... as little-endian 16-bit numbers. Below 65280 no four bytes come twice, so
// nothing matches, while every other byte is one of few values: codes beat storing.
QByteArray counting(int n) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        bytes += char(i);
        bytes += char(i >> 8);
    }
    return bytes;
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
        QTest::addColumn<QByteArray>("blocks"); // see blocksOf; empty: not checked

        QTest::newRow("nothing") << QByteArray() << 3 << QByteArray("s");
        QTest::newRow("one byte") << QByteArray("x") << 3 << QByteArray();
        QTest::newRow("three bytes, shorter than a match")
            << QByteArray("abc") << 3 << QByteArray();
        QTest::newRow("a run of one byte past the longest match")
            << QByteArray(1000, '\0') << 3 << QByteArray("d");
        QTest::newRow("a pixel repeated, 4 bytes each")
            << QByteArray("\1\2\3\4").repeated(500) << 4 << QByteArray();
        QTest::newRow("a pixel repeated, told 1 byte per pixel")
            << QByteArray("\1\2\3").repeated(500) << 1 << QByteArray();
        QTest::newRow("told 0 bytes per pixel")
            << QByteArray("abcdefgh").repeated(40) << 0 << QByteArray();
        QTest::newRow("told 9 bytes per pixel")
            << QByteArray("abcdefgh").repeated(40) << 9 << QByteArray();

        // A repeat at the far edge of deflate's 32 KiB window, and one just past it.
        const QByteArray phrase = randomBytes(300, 1);
        QTest::newRow("repeat at 32768")
            << phrase + randomBytes(32768 - 300, 2) + phrase << 3 << QByteArray();
        QTest::newRow("repeat at 32769")
            << phrase + randomBytes(32769 - 300, 3) + phrase << 3 << QByteArray();

        // Stored blocks: one, one per block of tokens (and, stored alone, pieces of 65535 bytes),
        // then codes after stored blocks; codes without a single match, and stored after them
        // (the first block ends with the counts, as full as a block gets).
        QTest::newRow("random, 1 KiB") << randomBytes(1024, 4) << 3 << QByteArray("s");
        QTest::newRow("random, 200 KiB") << randomBytes(200 * 1024, 5) << 3 << QByteArray(7, 's');
        QTest::newRow("random then a run")
            << randomBytes(70000, 6) + QByteArray(70000, '\7') + randomBytes(10, 7) << 3
            << QByteArray("ssd");
        QTest::newRow("literals alone") << counting(5000) << 3 << QByteArray("l");
        QTest::newRow("literals alone, then random")
            << counting(16384) + randomBytes(1000, 10) << 3 << QByteArray("ls");
        QTest::newRow("skewed bytes") << skewedBytes(300000, 8) << 3 << QByteArray();
        QTest::newRow("screen rows 640x400") << screenLikeRows(640, 400) << 3 << QByteArray();
        QTest::newRow("screen rows 1920x1080, 4 bytes per pixel")
            << screenLikeRows(1920, 1080) << 4 << QByteArray();
    }

    // Compressed, and stored alone as the encoder does with rows that do not shrink.
    void inflatesToTheSameBytes() {
        QFETCH(QByteArray, data);
        QFETCH(int, bytesPerPixel);
        QFETCH(QByteArray, blocks);
        for (const bool storedAlone : {false, true}) {
            const QByteArray stream = written(data, bytesPerPixel, storedAlone);
            QVERIFY2(!stream.isEmpty(), "the stream overran the room it asked for");
            QCOMPARE(quint8(stream[0]), quint8(0x78));
            QCOMPARE(((quint8(stream[0]) << 8) | quint8(stream[1])) % 31, 0);
            const QByteArray back = inflated(stream, data.size());
            QVERIFY2(!back.isNull() || data.isEmpty(), "zlib refused the stream");
            QCOMPARE(back.size(), data.size());
            QVERIFY(back == data);
            if (storedAlone) {
                const qsizetype pieces = std::max<qsizetype>(1, (data.size() + 65534) / 65535);
                QCOMPARE(blocksOf(stream, data.size()), QByteArray(pieces, 's'));
            } else if (!blocks.isEmpty()) {
                QCOMPARE(blocksOf(stream, data.size()), blocks);
            }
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
        QTest::newRow("as many as codes of 7 bits")
            << QList<quint32>(128, 1) << 7 << QList<int>(128, 7);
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

    // What no lengths within deflate's limits can give is refused rather than cut short.
    void codeLengthsRefuseWhatCannotFit_data() {
        QTest::addColumn<QList<quint32>>("frequencies");
        QTest::addColumn<int>("maxBits");
        QTest::newRow("3 symbols, 1 bit") << QList<quint32>{1, 1, 1} << 1;
        QTest::newRow("129 symbols, 7 bits") << QList<quint32>(129, 1) << 7;
        QTest::newRow("no bits") << QList<quint32>{1} << 0;
        QTest::newRow("longer than deflate's codes") << QList<quint32>{1, 1} << 16;
        QTest::newRow("a total of 2^32")
            << QList<quint32>{0x80000000u, 0x40000000u, 0x40000000u} << 15;
    }

    void codeLengthsRefuseWhatCannotFit() {
        QFETCH(QList<quint32>, frequencies);
        QFETCH(int, maxBits);
        QList<uchar> lengths(frequencies.size());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 huffman::codeLengths(frequencies.constData(),
                                                      int(frequencies.size()), maxBits,
                                                      lengths.data()));
    }
};

QTEST_GUILESS_MAIN(TestScreenDeflate)
#include "test_screen_deflate.moc"
