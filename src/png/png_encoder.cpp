#include "png/png_encoder.h"

#include "core/block_pool.h"
#include "png/screen_deflate.h"

#include <QtEndian>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <libdeflate.h>
#include <memory>
#include <new>
#include <vector>

namespace {

// Decoders (libpng, and Qt through it) refuse wider or taller pictures by default.
constexpr qint64 kLargestSide = 1'000'000;
constexpr qint64 kLargestChunk = 0x7fffffff;

enum FilterType : uchar { kNone = 0, kSub = 1, kUp = 2 };

// Sum of the filtered bytes read as signed: the usual guess at which filter deflates smaller.
size_t cost(const uchar* bytes, size_t n) {
    size_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += size_t(std::abs(int(static_cast<signed char>(bytes[i]))));
    return sum;
}

void filterUp(const uchar* row, const uchar* above, size_t n, uchar* out) {
    for (size_t i = 0; i < n; ++i)
        out[i] = uchar(row[i] - above[i]);
}

void filterSub(const uchar* row, size_t bpp, size_t n, uchar* out) {
    std::memcpy(out, row, bpp);
    for (size_t i = bpp; i < n; ++i)
        out[i] = uchar(row[i] - row[i - bpp]);
}

// RGB32 rows are read as bytes, B, G, R, X, never as 32-bit pixels: a picture made over the
// caller's memory need not have its rows 4-byte aligned.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 is read as B, G, R, X bytes");

// Pixels from onwards of an RGB32 row less the row above (none: zeros), as R, G, B bytes.
void upFromRgb32Plain(const uchar* row, const uchar* above, int from, int width, uchar* out) {
    for (int x = from; x < width; ++x) {
        const uchar* up = above ? above + 4 * x : nullptr;
        out[3 * x] = uchar(row[4 * x + 2] - (up ? up[2] : 0));
        out[3 * x + 1] = uchar(row[4 * x + 1] - (up ? up[1] : 0));
        out[3 * x + 2] = uchar(row[4 * x] - (up ? up[0] : 0));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels at a time: the bytes subtracted, then B, G, R, X reordered into R, G, B. Its 16-byte
// store fills 12, so it stops while 6 pixels are left and returns how many it did. Five times the
// speed of the plain loop, which made up most of the time a flat chart takes to encode.
__attribute__((target("ssse3"))) int upFromRgb32Ssse3(const uchar* row, const uchar* above,
                                                      int width, uchar* out) {
    const __m128i toRgb = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
        if (above)
            pixels = _mm_sub_epi8(pixels,
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(pixels, toRgb));
    }
    return x;
}
#endif

// An RGB32 row less the row above (none: zeros), as R, G, B bytes.
void upFromRgb32(const uchar* row, const uchar* above, int width, uchar* out) {
    int done = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        done = upFromRgb32Ssse3(row, above, width, out);
#endif
    upFromRgb32Plain(row, above, done, width, out);
}

// Row y less the row above, straight from RGB32 pixels into R, G, B order; the first row has
// zeros above it.
void filterUpFromRgb32(const QImage& image, int y, uchar* out) {
    upFromRgb32(image.constScanLine(y), y > 0 ? image.constScanLine(y - 1) : nullptr, image.width(),
                out);
}

// The bytes of row y as PNG wants them (R, G, B[, A]) in out. Screen grabs come as RGB32 and are
// read in place; other formats were converted beforehand.
void rawRow(const QImage& image, int y, bool fromRgb32, size_t rowBytes, uchar* out) {
    if (fromRgb32)
        upFromRgb32(image.constScanLine(y), nullptr, image.width(), out);
    else
        std::memcpy(out, image.constScanLine(y), rowBytes);
}

// Every row with its filter-type byte in front, into out ((rowBytes + 1) * height bytes).
void filterRows(const QImage& image, bool fromRgb32, size_t bpp, RowFilter filter, uchar* out) {
    const size_t rowBytes = size_t(image.width()) * bpp;
    if (fromRgb32 && filter == RowFilter::Up) { // a screen grab, the common case: one pass
        for (int y = 0; y < image.height(); ++y) {
            uchar* target = out + size_t(y) * (rowBytes + 1);
            target[0] = y == 0 ? kNone : kUp;
            filterUpFromRgb32(image, y, target + 1);
        }
        return;
    }
    // The row above, this row and the other filter's output; the first row's "above" is zeros.
    std::unique_ptr<uchar[]> scratch(new uchar[3 * rowBytes]());
    uchar* above = scratch.get();
    uchar* row = above + rowBytes;
    uchar* other = row + rowBytes;
    for (int y = 0; y < image.height(); ++y) {
        rawRow(image, y, fromRgb32, rowBytes, row);
        uchar* target = out + size_t(y) * (rowBytes + 1);
        uchar* filtered = target + 1;
        switch (filter) {
        case RowFilter::Up:
            target[0] = y == 0 ? kNone : kUp;
            filterUp(row, above, rowBytes, filtered);
            break;
        case RowFilter::Sub:
            target[0] = kSub;
            filterSub(row, bpp, rowBytes, filtered);
            break;
        case RowFilter::PerRow: {
            target[0] = y == 0 ? kNone : kUp;
            filterUp(row, above, rowBytes, filtered);
            const size_t upCost = cost(filtered, rowBytes);
            if (upCost == 0)
                break; // the same row again: nothing deflates smaller
            filterSub(row, bpp, rowBytes, other);
            if (cost(other, rowBytes) < upCost) {
                target[0] = kSub;
                std::memcpy(filtered, other, rowBytes);
            }
            break;
        }
        }
        std::swap(above, row);
    }
}

// Whether deflate would leave rows of this size nearly as they are, judged on 8 spread slices of
// 2 KiB compressed together (a small fraction of the cost of compressing them all).
bool incompressible(const uchar* rows, size_t size, size_t bpp) {
    constexpr size_t kSlices = 8;
    constexpr size_t kSlice = 2048;
    if (size < 4 * kSlices * kSlice)
        return false; // small enough to just compress
    std::array<uchar, kSlices * kSlice> sample;
    for (size_t i = 0; i < kSlices; ++i)
        std::memcpy(sample.data() + i * kSlice, rows + (size - kSlice) * i / (kSlices - 1), kSlice);
    std::vector<uchar> packed(screen_deflate::bound(sample.size()));
    const size_t packedSize =
        screen_deflate::compress(sample.data(), sample.size(), bpp, packed.data());
    return packedSize * 100 > sample.size() * 97;
}

// The IEND chunk: no data, so always the same twelve bytes.
constexpr uchar kEmptyEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

// The filtered rows are written in full for every picture, and at 1920x1080 they are 6 MB: kept
// for the next picture rather than mapped anew (see BlockPool). One block, whichever worker
// encodes; a second picture encoded at the same time gets one of its own.
BlockPool& rowsPool() {
    // Never destroyed: a worker may still encode, or free, while the program exits.
    static BlockPool* const rows = new BlockPool;
    return *rows;
}

// Writes a chunk's length and type at its place in png and appends its CRC (of type and data);
// the data, length bytes, already follow them.
void closeChunk(QByteArray& png, qsizetype start, const char (&type)[5], size_t length) {
    auto* chunk = reinterpret_cast<uchar*>(png.data() + start);
    qToBigEndian(quint32(length), chunk);
    std::memcpy(chunk + 4, type, 4);
    uchar crc[4];
    qToBigEndian(libdeflate_crc32(0, chunk + 4, 4 + length), crc);
    png.append(reinterpret_cast<const char*>(crc), 4);
}

std::variant<QByteArray, EncodeFailure> encode(const QImage& image, PngSettings settings) {
    if (image.isNull())
        return EncodeFailure::Conversion;
    if (image.width() > kLargestSide || image.height() > kLargestSide)
        return EncodeFailure::Encoding;
    const bool alpha = image.hasAlphaChannel();
    const bool fromRgb32 = image.format() == QImage::Format_RGB32;
    QImage rows = image;
    if (!fromRgb32) {
        rows = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        if (rows.isNull() || rows.size() != image.size())
            return EncodeFailure::Conversion;
    }
    const size_t bpp = alpha ? 4 : 3;
    const size_t filteredSize = (size_t(image.width()) * bpp + 1) * size_t(image.height());
    const BlockPool::Block rowsBuffer = rowsPool().take(filteredSize);
    if (!rowsBuffer)
        return EncodeFailure::Encoding;
    uchar* filtered = rowsBuffer.get();
    filterRows(rows, fromRgb32, bpp, settings.filter, filtered);
    const bool store = settings.storeIncompressible && incompressible(filtered, filteredSize, bpp);

    uchar header[13];
    qToBigEndian(quint32(image.width()), header);
    qToBigEndian(quint32(image.height()), header + 4);
    header[8] = 8;               // bits per channel
    header[9] = alpha ? 6 : 2;   // RGBA or RGB
    header[10] = header[11] = 0; // deflate, adaptive filtering
    header[12] = 0;              // not interlaced

    // The stream is written straight into the PNG's IDAT chunk. Room is made for the worst case;
    // only the pages written are ever touched, and the rest is handed back at the end.
    const size_t capacity = screen_deflate::bound(filteredSize);
    constexpr qsizetype kSignature = 8, kChunkFrame = 12, kHeaderChunk = kChunkFrame + 13;
    const qsizetype idat = kSignature + kHeaderChunk;
    if (capacity > size_t(std::numeric_limits<qsizetype>::max() - idat - 2 * kChunkFrame))
        return EncodeFailure::Encoding;
    QByteArray png;
    png.reserve(idat + qsizetype(capacity) + 2 * kChunkFrame);
    png.append("\x89PNG\r\n\x1a\n", kSignature);
    png.resize(kSignature + 8);
    png.append(reinterpret_cast<const char*>(header), sizeof header);
    closeChunk(png, kSignature, "IHDR", sizeof header);
    png.resize(idat + 8 + qsizetype(capacity));
    auto* stream = reinterpret_cast<uchar*>(png.data() + idat + 8);
    const size_t streamSize = store ? screen_deflate::store(filtered, filteredSize, stream)
                                    : screen_deflate::compress(filtered, filteredSize, bpp, stream);
    if (qint64(streamSize) > kLargestChunk)
        return EncodeFailure::Encoding;
    png.resize(idat + 8 + qsizetype(streamSize));
    closeChunk(png, idat, "IDAT", streamSize);
    png.append(reinterpret_cast<const char*>(kEmptyEnd), sizeof kEmptyEnd);
    png.squeeze();
    return png;
}

} // namespace

void releaseEncoderMemory() {
    rowsPool().releaseUnused();
}

std::variant<QByteArray, EncodeFailure> encodePng(const QImage& image, PngSettings settings) {
    try {
        return encode(image, settings);
    } catch (const std::bad_alloc&) {
        return EncodeFailure::Encoding;
    }
}
